// The instrument session's calls in plain C++ types, for the components that talk to
// instruments through the I/O library. Each returns the session's result, with its error
// information left for the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "InstrumentIO.h"

namespace session_io {

// WriteCommand with a variant holding the text.
HRESULT Send(InstrumentSession* session, const std::string& command);
// ReadFormatted "K" into one string: the whole reply.
HRESULT ReadText(InstrumentSession* session, std::string* text);
// ReadFormatted "K" into a fixed array of `count` strings; fields not read stay empty.
HRESULT ReadFields(InstrumentSession* session, std::string* fields, int count);
template <int N>
HRESULT ReadFields(InstrumentSession* session, std::string (&fields)[N]) {
  return ReadFields(session, fields, N);
}
// ReadFormatted "I1" into an empty variant: the data bytes of one block.
HRESULT ReadBlock(InstrumentSession* session, std::vector<std::uint8_t>* block);

}  // namespace session_io
