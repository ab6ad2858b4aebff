// --mdns NAME: the simulator announces each protocol it serves over multicast DNS
// (DNS-SD): "_scpi-raw._tcp" for its raw TCP port, "_vxi-11._tcp" for its portmapper, as
// instance NAME on host NAME.local with the --bind address (IPv4). It answers queries for
// them (to the querier alone when the query came from a port other than 5353) and
// announces them once at start. Prints "mdns NAME".
#pragma once

#include <memory>

#include "front_end.h"
#include "options.h"

namespace sim {

std::unique_ptr<FrontEnd> MakeMdnsFront(const Options& options);

}  // namespace sim
