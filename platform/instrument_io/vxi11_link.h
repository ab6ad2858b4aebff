// A VXI-11 link over a core channel that is already connected: the part of opening a
// VXI-11 instrument that follows the portmapper and the TCP connection.
#pragma once

#include <memory>
#include <string>

#include "instrument_io/rpc_stream.h"
#include "instrument_io/transport.h"

namespace instrument_io {

// Creates a link (no lock) to the device; throws IoError (IO_E_OPEN) with the reason.
std::unique_ptr<Transport> LinkVxi11Device(std::unique_ptr<RpcStream> core,
                                           const std::string& device, Deadline deadline,
                                           int timeoutMs);

}  // namespace instrument_io
