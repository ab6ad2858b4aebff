// One turn of the server's poll() loop as the front ends see it: the descriptors they ask it
// to wait on, the earliest time one of them must run again, and which connection each of
// their descriptors belongs to.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;

struct PollRound {
  Clock::time_point now;
  std::vector<pollfd> fds;
  std::optional<Clock::time_point> wake;

  // The loop must run again by `t`.
  void WakeAt(Clock::time_point t) { wake = wake ? std::min(*wake, t) : t; }
  // POLLOUT for a connection with bytes to send, unless --trickle holds its next byte back
  // until `nextByte`: then the loop wakes at that time instead.
  short Output(bool pending, bool trickle, Clock::time_point nextByte) {
    if (!pending) return 0;
    if (trickle && now < nextByte) {
      WakeAt(nextByte);
      return 0;
    }
    return POLLOUT;
  }
};

// The owner of each descriptor a front end added to the last round: a connection, or for a
// listening or datagram socket none, with a tag that tells which socket it is.
template <typename Connection>
class Polled {
 public:
  void Clear() { owners_.clear(); }
  void AddSocket(PollRound* round, int fd, int tag = 0) {
    round->fds.push_back({fd, POLLIN, 0});
    owners_.push_back({nullptr, tag});
  }
  void AddConnection(PollRound* round, int fd, short events, Connection* c) {
    round->fds.push_back({fd, events, 0});
    owners_.push_back({c, 0});
  }
  // For each descriptor with events: onSocket(fd, tag) for a socket, onConnection(connection,
  // revents) for a connection that is still open.
  template <typename OnSocket, typename OnConnection>
  void Dispatch(std::span<const pollfd> fds, OnSocket onSocket, OnConnection onConnection) const {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      const pollfd& p = fds[i];
      if (!p.revents) continue;
      auto [c, tag] = owners_[i];
      if (!c)
        onSocket(p.fd, tag);
      else if (!c->closed)
        onConnection(*c, p.revents);
    }
  }

 private:
  struct Owner {
    Connection* connection;
    int tag;
  };
  std::vector<Owner> owners_;
};

}  // namespace sim
