/*
 * Lists the IPv4 interfaces that are up and not loopback. Each entry holds the interface's
 * address, its broadcast address when it has a non-zero one, and whether it takes multicast. The
 * list is empty when getifaddrs fails.
 */
#include "discovery/lan_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>

namespace discovery {

std::vector<LanInterface> ListLanInterfaces() {
  std::vector<LanInterface> list;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return list;
  for (ifaddrs* i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    LanInterface lan;
    lan.name = i->ifa_name ? i->ifa_name : "";
    lan.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr &&
        i->ifa_broadaddr->sa_family == AF_INET) {
      lan.broadcast = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr;
      lan.hasBroadcast = lan.broadcast.s_addr != 0;
    }
    lan.multicast = (i->ifa_flags & IFF_MULTICAST) != 0;
    list.push_back(lan);
  }
  freeifaddrs(all);
  return list;
}

}  // namespace discovery
