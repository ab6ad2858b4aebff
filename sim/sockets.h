// Socket helpers the front ends share.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "transcript.h"

namespace sim {

std::runtime_error SysError(const std::string& what);
std::string PeerName(const sockaddr_storage& sa);
// Binds and listens (a stream socket) or binds (a datagram socket) on addr; the socket,
// or -1 with errno set.
int BindSocket(const sockaddr* addr, socklen_t len, int type);
int BoundPort(int fd);
// A client from the listener, non-blocking and with TCP_NODELAY, and its address in *peer;
// -1 when there is none.
int AcceptClient(int listener, std::string* peer);

// Listening stream sockets on `port` of the --bind address, or of 127.0.0.1 and ::1 (one
// port for both; port 0 picks a free one). Throws std::runtime_error.
std::vector<int> ListenOn(const std::string& bind, int port, Transcript& log);

// The socket address of a numeric host and port. Throws std::runtime_error.
sockaddr_storage NumericAddress(const std::string& host, int port, socklen_t* len);

}  // namespace sim
