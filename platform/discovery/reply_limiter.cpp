/*
 * Refills a sender's bucket by the time since its last reply, up to one second's worth, and spends
 * one token per reply taken.
 */
#include "discovery/reply_limiter.h"

#include <algorithm>

namespace discovery {

bool ReplyLimiter::Take(uint32_t sender, std::chrono::steady_clock::time_point now) {
  // 0.0.0.0 never sends; it names the shared bucket.
  if (!buckets_.count(sender) && buckets_.size() >= kMaxSenders) sender = 0;
  auto [it, added] = buckets_.try_emplace(sender, Bucket{perSecond_, now});
  Bucket& b = it->second;
  std::chrono::duration<double> passed = now - b.last;
  // At 10 a second, 0.25 s since the last reply adds 2.5 tokens, never past 10; a new bucket
  // starts full.
  b.tokens = std::min(perSecond_, b.tokens + passed.count() * perSecond_);
  b.last = now;
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

}  // namespace discovery
