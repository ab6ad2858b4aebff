// The simulator's own portmapper: on port 111 of each address the core channel listens on,
// by TCP and UDP, and with --bind also for broadcast GETPORT calls on that interface. It
// maps the VXI-11 core program to the core channel's port and nothing else.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "oncrpc/portmap.h"
#include "oncrpc/rpc_message.h"
#include "oncrpc/vxi11.h"
#include "sockets.h"
#include "vxi11_front.h"

namespace sim {

namespace vxi = oncrpc::vxi11;

// For each core socket, its own address is taken with the portmapper port swapped in, and a TCP
// listener and a UDP socket are bound there. Any failure throws, so startup fails as a whole.
// portmapPort_ ends up as the port of the last TCP listener.
void Vxi11Front::OpenPortmapper(const std::vector<int>& core) {
  Transcript& log = responder_.log();
  for (int fd : core) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    // Any family other than IPv4 is handled as IPv6 when the port is set.
    if (sa.ss_family == AF_INET)
      reinterpret_cast<sockaddr_in&>(sa).sin_port = htons(oncrpc::kPortmapPort);
    else
      reinterpret_cast<sockaddr_in6&>(sa).sin6_port = htons(oncrpc::kPortmapPort);
    std::string where = PeerName(sa);
    int tcp = BindSocket(reinterpret_cast<sockaddr*>(&sa), len, SOCK_STREAM);
    if (tcp < 0) throw SysError("cannot listen on " + where + " (the portmapper's TCP port)");
    sockets_.push_back({tcp, Socket::kPortmap});
    portmapPort_ = BoundPort(tcp);
    int udp = BindSocket(reinterpret_cast<sockaddr*>(&sa), len, SOCK_DGRAM);
    if (udp < 0) throw SysError("cannot bind " + where + " (the portmapper's UDP port)");
    sockets_.push_back({udp, Socket::kDatagram});
    // The UDP socket also goes to replySockets_, so Datagram can answer from a unicast address.
    replySockets_.push_back(udp);
    log.Event("portmapper on TCP and UDP " + where);
  }
  if (!responder_.options().bind.empty()) OpenBroadcast(responder_.options().bind);
}

// A socket bound to a specific address sees no broadcast: these listen on the broadcast
// addresses of the interface that holds it, that interface only.
void Vxi11Front::OpenBroadcast(const std::string& address) {
  // Only an IPv4 address written as numbers gets broadcast sockets; anything else, or a failing
  // getifaddrs, quietly leaves broadcast unanswered.
  in_addr want{};
  if (inet_pton(AF_INET, address.c_str(), &want) != 1) return;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface entry counts only if it holds exactly the bound address and has a broadcast
    // address.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET ||
        reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr != want.s_addr ||
        !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr)
      continue;
    std::vector<sockaddr_in> targets;
    sockaddr_in subnet = *reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr);
    // An address given without a broadcast address has none but the limited one.
    if (subnet.sin_addr.s_addr != 0 && subnet.sin_addr.s_addr != want.s_addr &&
        subnet.sin_addr.s_addr != htonl(INADDR_BROADCAST))
      targets.push_back(subnet);
    // The limited broadcast address is always listened on. An interface whose broadcast address
    // differs from its own address and from the limited one gets a second socket for it.
    sockaddr_in all{};
    all.sin_family = AF_INET;
    all.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    targets.push_back(all);
    for (sockaddr_in target : targets) {
      target.sin_port = htons(oncrpc::kPortmapPort);
      int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      int one = 1;
      // SO_REUSEADDR lets several sockets bind port 111, and SO_BINDTODEVICE keeps each socket to
      // that one interface.
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, i->ifa_name, std::strlen(i->ifa_name));
      std::string where = PeerName(reinterpret_cast<sockaddr_storage&>(target));
      // A broadcast socket that cannot be bound is only logged and skipped; unlike the unicast
      // sockets, it does not stop startup.
      if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        responder_.log().Event("no broadcast GETPORT on " + where + ": " + std::strerror(errno));
        if (fd >= 0) close(fd);
        continue;
      }
      sockets_.push_back({fd, Socket::kBroadcast});
      responder_.log().Event("portmapper answers broadcasts to " + where + " on " + i->ifa_name);
    }
  }
  freeifaddrs(list);
}

// NULL gets an empty success and GETPORT is the only other procedure. Only the core program at the
// core version over TCP maps to corePort_; anything else gets 0, for example the core program over
// UDP.
std::vector<std::uint8_t> Vxi11Front::Portmap(std::uint32_t xid, std::uint32_t procedure,
                                              oncrpc::XdrReader& args, const std::string& peer) {
  if (procedure == oncrpc::kPortmapNull) return oncrpc::AcceptedReplyMessage(xid, oncrpc::kSuccess);
  if (procedure != oncrpc::kPortmapGetport)
    return oncrpc::AcceptedReplyMessage(xid, oncrpc::kProcUnavail);
  auto m = oncrpc::ReadGetportArgs(args);
  if (!m) return oncrpc::AcceptedReplyMessage(xid, oncrpc::kGarbageArgs);
  bool core = m->program == vxi::kCoreProgram && m->version == vxi::kCoreVersion &&
              m->protocol == oncrpc::kProtocolTcp;
  std::uint32_t port = core ? corePort_ : 0;
  // snprintf keeps the description within 96 bytes, cutting off anything longer.
  char what[96];
  std::snprintf(what, sizeof what, "program 0x%X version %u %s", m->program, m->version,
                m->protocol == oncrpc::kProtocolTcp ? "TCP" : "UDP");
  responder_.log().Event("portmapper GETPORT " + std::string(what) + " from " + peer + ": " +
                         std::to_string(port));
  return oncrpc::GetportReplyMessage(xid, port);
}

// Each datagram, up to 9000 bytes, is one call. Passing no connection means only portmapper calls
// get a real answer.
void Vxi11Front::Datagram(int fd, bool broadcast) {
  std::uint8_t buf[9000];
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n <= 0) return;
  std::string peer = "UDP " + PeerName(from) + (broadcast ? " (broadcast)" : "");
  auto reply = Call(nullptr, std::span<const std::uint8_t>(buf, n), peer);
  if (!reply) return;
  // From the unicast socket of the family, so that the answer comes from our own address.
  for (int out : replySockets_) {
    sockaddr_storage own{};
    socklen_t ownLen = sizeof own;
    getsockname(out, reinterpret_cast<sockaddr*>(&own), &ownLen);
    if (own.ss_family != from.ss_family) continue;
    sendto(out, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    return;
  }
}

}  // namespace sim
