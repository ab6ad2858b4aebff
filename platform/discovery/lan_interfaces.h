// The machine's IPv4 interfaces that a LAN search may use: up, not loopback.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

namespace discovery {

struct LanInterface {
  std::string name;
  in_addr address{};
  in_addr broadcast{};  // when hasBroadcast
  bool hasBroadcast = false;
  bool multicast = false;
};

std::vector<LanInterface> ListLanInterfaces();

}  // namespace discovery
