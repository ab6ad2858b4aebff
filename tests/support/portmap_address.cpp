#include "support/portmap_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace testsupport {
namespace {

// Binds port 111 of the address with the socket type; 0 or the errno.
int TryBind(const std::string& address, int type) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(111);
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  close(fd);
  return rc;
}

std::string Candidate(unsigned n) { return "127.0.0." + std::to_string(2 + n % 250); }

}  // namespace

std::optional<std::string> FreePortmapAddress(std::string* why) {
  // A random start keeps tests that run at once on different addresses.
  unsigned start = std::random_device{}();
  for (unsigned i = 0; i < 40; ++i) {
    std::string address = Candidate(start + i);
    int tcp = TryBind(address, SOCK_STREAM);
    int udp = tcp == 0 ? TryBind(address, SOCK_DGRAM) : tcp;
    if (tcp == 0 && udp == 0) return address;
    *why = "port 111 cannot be bound on " + address + " (" + std::strerror(tcp ? tcp : udp) +
           "): run the test in a network namespace of its own (unshare --net)";
    // EACCES means binding port 111 is not allowed at all, so no further address is tried; *why
    // keeps the last failure.
    if (tcp == EACCES || udp == EACCES) break;
  }
  return std::nullopt;
}

std::string AddressWithoutPortmapper() {
  unsigned start = std::random_device{}();
  for (unsigned i = 0;; ++i) {
    std::string address = Candidate(start + i);
    // Returns the first address where a TCP bind to 111 succeeds, or the 251st candidate when none
    // does.
    if (TryBind(address, SOCK_STREAM) == 0 || i == 250) return address;
  }
}

}  // namespace testsupport
