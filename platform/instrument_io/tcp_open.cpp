// Raw TCP links: resolve the host, connect without blocking past the time-out.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "instrument_io/address.h"
#include "instrument_io/bus_table.h"
#include "instrument_io/io_error.h"
#include "instrument_io/tcp_connect.h"
#include "instrument_io/transport.h"

namespace instrument_io {
namespace {

// Connects one resolved address; the descriptor, or -1 with the reason in `why`.
int ConnectOne(const addrinfo* ai, Deadline deadline, std::string* why) {
  // The socket is non-blocking, so connect returns at once and the wait for it can be bounded by
  // poll.
  int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) {
    *why = std::strerror(errno);
    return -1;
  }
  // EINPROGRESS is the usual result of a non-blocking connect; any other error fails this address
  // only.
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
    *why = std::strerror(errno);
    close(fd);
    return -1;
  }
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    // The socket becomes writable once the connect has finished, whether it succeeded or not. A
    // deadline that has passed gives 0, so poll returns at once.
    int rc = poll(&p, 1, RemainingMs(deadline));
    // An interrupted poll is retried with whatever time is left.
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) {
      *why = rc == 0 ? "no answer to the connection request in time" : std::strerror(errno);
      close(fd);
      return -1;
    }
    break;
  }
  int err = 0;
  socklen_t len = sizeof err;
  // SO_ERROR tells whether the finished connect succeeded; a refused connection shows up here.
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err != 0) {
    *why = std::strerror(err);
    close(fd);
    return -1;
  }
  // Commands and queries are small; send them at once.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Keepalive lets a dead peer on an idle link be detected.
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  return fd;
}

}  // namespace

int ConnectTcp(const std::string& host, int port, Deadline deadline, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_ADDRCONFIG returns only the address families configured on this host, and AI_NUMERICSERV
  // says the port is a number, so no service lookup happens.
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    // Loopback and literal addresses resolve even where no interface of their family is up.
    hints.ai_flags = AI_NUMERICSERV;
    rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  }
  if (rc != 0)
    throw IoError(IO_E_OPEN, "cannot resolve host \"" + host + "\": " + gai_strerror(rc));
  std::string why;
  int fd = -1;
  // Resolved addresses are tried in order, all against the same deadline, until one connects; why
  // holds the reason of the last failure.
  for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) fd = ConnectOne(ai, deadline, &why);
  // The list is freed before any throw, so the error path does not leak it.
  freeaddrinfo(list);
  if (fd < 0)
    throw IoError(IO_E_OPEN, "cannot connect to " + host + " port " + service + " within " +
                                 std::to_string(timeoutMs) + " ms: " + why);
  return fd;
}

std::unique_ptr<Transport> OpenTcp(const Address& address, const OpenOptions& options) {
  // The connect deadline comes from connectTimeoutMs; true marks the descriptor as a socket for
  // the transport that owns it.
  return AdoptDescriptor(
      ConnectTcp(address.host, address.port, DeadlineAfter(options.connectTimeoutMs),
                 options.connectTimeoutMs),
      true);
}

}  // namespace instrument_io
