// At most so many replies a second taken from each sender (a token bucket per sender), so
// that one flooding host neither holds the search nor crowds out the others. Senders past
// the first 256 share one bucket.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>

namespace discovery {

class ReplyLimiter {
 public:
  explicit ReplyLimiter(int perSecond) : perSecond_(perSecond > 0 ? perSecond : 1) {}
  bool Take(uint32_t sender, std::chrono::steady_clock::time_point now);
  void Clear() { buckets_.clear(); }

 private:
  static constexpr size_t kMaxSenders = 256;
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point last;
  };
  double perSecond_;
  std::map<uint32_t, Bucket> buckets_;
};

}  // namespace discovery
