/*
 * POSIX socket helpers for the front ends: errors carrying errno text, peer names, non-blocking
 * close-on-exec sockets bound to an address, and ListenOn, which opens either the --bind address
 * or both loopback addresses on one shared port.
 */
#include "sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

std::runtime_error SysError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

std::string PeerName(const sockaddr_storage& sa) {
  // "?" stays when inet_ntop fails.
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (sa.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(sa);
    inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    port = ntohs(in.sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  // Any family other than IPv4 is read as IPv6.
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
  inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
  port = ntohs(in6.sin6_port);
  // Not "[" + std::string: GCC 12 at -O3 warns falsely (-Wrestrict) on "literal" + string.
  return std::string(1, '[').append(host).append("]:") + std::to_string(port);
}

int BindSocket(const sockaddr* addr, socklen_t len, int type) {
  int fd = socket(addr->sa_family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // Lets a restarted server bind a port still held by old connections.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // IPv6-only, so the ::1 socket claims no IPv4 port and a separate IPv4 socket can share the
  // number.
  if (addr->sa_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (bind(fd, addr, len) < 0 || (type == SOCK_STREAM && listen(fd, 16) < 0)) {
    // Saved because close may change errno.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  // If getsockname fails, sa stays zeroed and the result is 0.
  return sa.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(sa).sin_port)
                                 : ntohs(reinterpret_cast<sockaddr_in6&>(sa).sin6_port);
}

int AcceptClient(int listener, std::string* peer) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  int fd = accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return -1;
  int one = 1;
  // Short replies go out at once instead of waiting to be coalesced.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *peer = PeerName(sa);
  return fd;
}

sockaddr_storage NumericAddress(const std::string& host, int port, socklen_t* len) {
  addrinfo hints{};
  // Host names are rejected without a lookup; only the first result is used.
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    throw std::runtime_error("--bind " + host + ": not a numeric address (" + gai_strerror(rc) +
                             ")");
  }
  sockaddr_storage sa{};
  // Copied out before freeaddrinfo frees the result.
  std::memcpy(&sa, found->ai_addr, found->ai_addrlen);
  *len = found->ai_addrlen;
  freeaddrinfo(found);
  return sa;
}

std::vector<int> ListenOn(const std::string& bind, int port, Transcript& log) {
  std::vector<int> listeners;
  if (!bind.empty()) {
    socklen_t len = 0;
    sockaddr_storage sa = NumericAddress(bind, port, &len);
    int fd = BindSocket(reinterpret_cast<sockaddr*>(&sa), len, SOCK_STREAM);
    if (fd < 0) throw SysError("cannot listen on " + bind + " port " + std::to_string(port));
    listeners.push_back(fd);
    return listeners;
  }
  // 127.0.0.1 and ::1 on one port; with port 0 retry until both get the same one.
  for (int attempt = 0;; ++attempt) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4.sin_port = htons(port);
    int fd4 = BindSocket(reinterpret_cast<sockaddr*>(&v4), sizeof v4, SOCK_STREAM);
    if (fd4 < 0) throw SysError("cannot listen on 127.0.0.1 port " + std::to_string(port));
    // With port 0 the IPv4 socket got a free port, and IPv6 asks for that same one.
    int bound = BoundPort(fd4);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(bound);
    int fd6 = BindSocket(reinterpret_cast<sockaddr*>(&v6), sizeof v6, SOCK_STREAM);
    // That port is taken on IPv6: drop the IPv4 socket and try a new one, at most 20 retries.
    if (fd6 < 0 && errno == EADDRINUSE && port == 0 && attempt < 20) {
      close(fd4);
      continue;
    }
    listeners.push_back(fd4);
    // Any other IPv6 failure is only logged; IPv4 alone serves then.
    if (fd6 >= 0) {
      listeners.push_back(fd6);
    } else {
      log.Event(std::string("no IPv6 loopback: ") + std::strerror(errno));
    }
    return listeners;
  }
}

}  // namespace sim
