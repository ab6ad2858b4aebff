// A way in to the instrument (raw TCP and pty, VXI-11, ...): its descriptors are waited on
// by the server's one poll() loop.
#pragma once

#include <span>

#include "poll_round.h"

namespace sim {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // Opens its listeners and announces them on standard output. Throws std::runtime_error.
  virtual void Start() = 0;
  // Does what is due at round->now, then adds the descriptors to wait on and the time it
  // must run again, if any.
  virtual void Prepare(PollRound* round) = 0;
  // The results for the descriptors it added, in the same order.
  virtual void Dispatch(std::span<const pollfd> fds) = 0;
};

}  // namespace sim
