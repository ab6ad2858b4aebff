// What the instrument I/O targets check after each session call that used the link.
#pragma once

#include "fuzz_support.h"
#include "instrument_io/connection.h"
#include "instrument_io/io_error.h"

namespace framing_fuzz {

// A lost link stays lost: every later call says so, and the connection knows it.
inline void CheckLostState(HRESULT error, const instrument_io::Connection& connection, bool* lost) {
  FUZZ_CHECK(!*lost || error == instrument_io::IO_E_CONNECTION_LOST,
             "a call succeeded on a connection that was lost");
  if (error == instrument_io::IO_E_CONNECTION_LOST || error == instrument_io::IO_E_BLOCK_TOO_LARGE)
    *lost = true;
  FUZZ_CHECK(connection.Lost() == *lost, "the connection's lost state is wrong");
}

}  // namespace framing_fuzz
