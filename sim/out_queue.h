// Reply bytes waiting to be sent: whole replies, or slices of them, without copying the
// stored file data they refer to.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <deque>
#include <optional>

#include "instrument.h"

namespace sim {

// Writes what the queue holds to a non-blocking descriptor, at most `budget` bytes, and
// drops what went out; the count, or -1 with errno set.
class OutQueue;
long WriteQueued(int fd, OutQueue& queue, std::size_t budget);

class OutQueue {
 public:
  void Push(Reply reply);
  bool empty() const { return replies_.empty(); }
  std::size_t size() const { return queued_; }  // bytes not yet sent
  void Clear();

  // Points iov (at most max entries) at up to `budget` bytes from the front; returns the
  // number of entries and stores the bytes they cover into *planned.
  int Gather(iovec* iov, int max, std::size_t budget, std::size_t* planned) const;
  // Drops n bytes from the front (they were sent).
  void Advance(std::size_t n);

  struct Moved {
    std::size_t bytes = 0;
    bool messageEnd = false;  // the last byte moved ended a reply
  };
  // Bytes of the front reply not yet sent or moved; 0 when there is none.
  std::size_t FrontLeft() const;
  // Where `byte` first occurs in what is left of the front reply, if it does.
  std::optional<std::size_t> FindInFront(unsigned char byte) const;
  // Moves up to n bytes of the front reply, never past its end, into `to`.
  Moved MoveFront(OutQueue& to, std::size_t n);

 private:
  std::deque<Reply> replies_;
  std::size_t frontDone_ = 0;  // bytes of replies_.front() already sent
  std::size_t queued_ = 0;
};

}  // namespace sim
