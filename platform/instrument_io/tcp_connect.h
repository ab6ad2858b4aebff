// A TCP connection to a host by name or address, made without blocking past its deadline.
#pragma once

#include <string>

#include "instrument_io/transport.h"

namespace instrument_io {

// A connected, non-blocking socket with TCP_NODELAY. Throws IoError (IO_E_OPEN) saying
// what failed; timeoutMs is what the deadline was set from, for the message.
int ConnectTcp(const std::string& host, int port, Deadline deadline, int timeoutMs);

}  // namespace instrument_io
