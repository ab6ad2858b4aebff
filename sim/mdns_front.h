// --mdns NAME: the simulator announces each protocol it serves over multicast DNS
// (DNS-SD), as instance NAME on host NAME.local with the --bind address (IPv4), at the ports
// its front ends hold. It answers queries for them (to the querier alone when the query came
// from a port other than 5353) and announces them once at start. Prints "mdns NAME".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "front_end.h"
#include "options.h"

namespace sim {

// One service announced: its DNS-SD type ("_hislip._tcp") and TCP port.
struct MdnsService {
  std::string type;
  int port = 0;
};

// Throws std::runtime_error from Start when there is nothing to announce.
std::unique_ptr<FrontEnd> MakeMdnsFront(const Options& options, std::vector<MdnsService> services);

}  // namespace sim
