// HiSLIP links: a session of two channels to the instrument, synchronous for commands and
// replies, asynchronous for device clear and the server's own events.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "instrument_io/transport.h"

namespace instrument_io {

// The largest message this client asks the server to send; larger ones are read as well.
inline constexpr uint64_t kHislipClientMaxMessage = uint64_t{1} << 20;

// Runs the session's set-up over a connected synchronous channel: Initialize with the
// sub-address, then `connectAsync` for the asynchronous channel, AsyncInitialize,
// AsyncMaximumMessageSize, and a device clear into synchronized mode when the server
// prefers overlapped mode. Throws IoError (IO_E_OPEN) with what went wrong.
std::unique_ptr<Transport> StartHislip(
    std::unique_ptr<Transport> sync,
    const std::function<std::unique_ptr<Transport>()>& connectAsync, const std::string& subAddress,
    Deadline deadline);

}  // namespace instrument_io
