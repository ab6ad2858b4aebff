// A way in to the instrument (raw TCP and pty, VXI-11, ...): its descriptors are waited on
// by the server's one poll() loop.
#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <span>
#include <vector>

namespace sim {

class FrontEnd {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~FrontEnd() = default;

  // Opens its listeners and announces them on standard output. Throws std::runtime_error.
  virtual void Start() = 0;
  // Does what is due at `now`, then appends the descriptors to wait on and moves *wake
  // earlier when it must run again at a time.
  virtual void Prepare(Clock::time_point now, std::vector<pollfd>& fds,
                       std::optional<Clock::time_point>& wake) = 0;
  // The results for the descriptors it appended, in the same order.
  virtual void Dispatch(std::span<const pollfd> fds) = 0;
};

}  // namespace sim
