/*
 * Holds replies as three parts each (head text, a slice of shared stored data, tail text) and
 * sends them with writev, so the stored data is never copied. Push appends and counts bytes in
 * queued_; Gather points iovecs at unsent bytes from frontDone_ onward within a budget;
 * WriteQueued writes them and Advance drops what went out, popping finished replies. MoveFront
 * cuts bytes of the front reply into another queue and advances this one the same way.
 */
#include "out_queue.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace sim {
namespace {

struct Part {
  const char* data;
  std::size_t size;
};

// The three parts of a reply in order: its text, its slice of file data, its closing text.
void PartsOf(const Reply& r, Part (&parts)[3]) {
  parts[0] = {r.head.data(), r.head.size()};
  // With no stored data the pointer is null; the offset counts bytes into the shared buffer.
  parts[1] = {r.data ? reinterpret_cast<const char*>(r.data->data()) + r.offset : nullptr,
              r.length};
  parts[2] = {r.tail.data(), r.tail.size()};
}

}  // namespace

void OutQueue::Push(Reply reply) {
  // Empty replies are never queued, so each queued reply has at least one byte to send.
  if (reply.size() == 0) return;
  queued_ += reply.size();
  replies_.push_back(std::move(reply));
}

void OutQueue::Clear() {
  replies_.clear();
  frontDone_ = 0;
  queued_ = 0;
}

int OutQueue::Gather(iovec* iov, int max, std::size_t budget, std::size_t* planned) const {
  int count = 0;
  *planned = 0;
  // Only the front reply can be partly sent; once its parts are passed, skip stays 0.
  std::size_t skip = frontDone_;
  for (const Reply& r : replies_) {
    Part parts[3];
    PartsOf(r, parts);
    for (const Part& p : parts) {
      if (skip >= p.size) {
        skip -= p.size;
        continue;
      }
      // Example: budget 10, head of 4 bytes, data of 20 bytes: entries of 4 and 6 bytes, *planned
      // 10, then the check returns.
      if (count == max || *planned == budget) return count;
      std::size_t take = std::min(p.size - skip, budget - *planned);
      iov[count++] = {const_cast<char*>(p.data + skip), take};
      *planned += take;
      skip = 0;
    }
  }
  return count;
}

void OutQueue::Advance(std::size_t n) {
  queued_ -= n;
  // Example: front of 10 bytes with frontDone_ 7 and n 5: done is 12, the front is popped and 2
  // bytes of the next reply count as sent.
  std::size_t done = frontDone_ + n;
  while (!replies_.empty() && done >= replies_.front().size()) {
    done -= replies_.front().size();
    replies_.pop_front();
  }
  frontDone_ = done;
}

std::size_t OutQueue::FrontLeft() const {
  return replies_.empty() ? 0 : replies_.front().size() - frontDone_;
}

std::optional<std::size_t> OutQueue::FindInFront(unsigned char byte) const {
  if (replies_.empty()) return std::nullopt;
  Part parts[3];
  PartsOf(replies_.front(), parts);
  // at sums the remaining bytes of earlier parts, so the result is an offset from the first unsent
  // byte.
  std::size_t skip = frontDone_, at = 0;
  for (const Part& p : parts) {
    if (skip >= p.size) {
      skip -= p.size;
      continue;
    }
    if (const void* hit = std::memchr(p.data + skip, byte, p.size - skip))
      return at + static_cast<std::size_t>(static_cast<const char*>(hit) - (p.data + skip));
    at += p.size - skip;
    skip = 0;
  }
  return std::nullopt;
}

long WriteQueued(int fd, OutQueue& queue, std::size_t budget) {
  // Each reply needs up to three entries, so one writev covers at least 16 replies.
  iovec iov[48];
  std::size_t planned = 0;
  int count = queue.Gather(iov, 48, budget, &planned);
  if (count == 0) return 0;
  ssize_t n = writev(fd, iov, count);
  // After a partial write only what went out is dropped; the rest waits for the next call.
  if (n > 0) queue.Advance(static_cast<std::size_t>(n));
  return n;
}

OutQueue::Moved OutQueue::MoveFront(OutQueue& to, std::size_t n) {
  Moved moved;
  if (replies_.empty()) return moved;
  const Reply& r = replies_.front();
  Part parts[3];
  PartsOf(r, parts);
  std::size_t skip = frontDone_;
  for (int i = 0; i < 3 && moved.bytes < n; ++i) {
    const Part& p = parts[i];
    if (skip >= p.size) {
      skip -= p.size;
      continue;
    }
    std::size_t take = std::min(p.size - skip, n - moved.bytes);
    Reply slice;
    // The data part becomes a slice that shares the stored buffer; text parts are copied into the
    // slice's head.
    if (i == 1) {
      slice.data = r.data;
      slice.offset = r.offset + skip;
      slice.length = take;
    } else {
      slice.head.assign(p.data + skip, take);
    }
    to.Push(std::move(slice));
    moved.bytes += take;
    skip = 0;
  }
  // Computed before Advance, which may pop the reply r refers to.
  moved.messageEnd = frontDone_ + moved.bytes == r.size();
  Advance(moved.bytes);
  return moved;
}

}  // namespace sim
