/*
 * Frames messages for a stream and rebuilds them. AsRecord wraps one message in a single last
 * fragment. RecordAssembler takes byte chunks of any size through Feed: it gathers each four-byte
 * header, then that fragment's body, and appends the bodies to one record until a last fragment
 * ends it. The caller then checks complete() and calls Take before feeding more.
 */
#include "oncrpc/record.h"

#include <algorithm>

namespace oncrpc {

FragmentHeader ParseFragmentHeader(const uint8_t h[4]) {
  uint32_t v = uint32_t{h[0]} << 24 | uint32_t{h[1]} << 16 | uint32_t{h[2]} << 8 | h[3];
  // Clearing the top bit leaves the 31-bit length; bytes 80 00 00 1C give length 28 with last
  // true.
  return {v & ~kLastFragment, (v & kLastFragment) != 0};
}

void PutFragmentHeader(uint8_t h[4], uint32_t length, bool last) {
  uint32_t v = length | (last ? kLastFragment : 0);
  h[0] = static_cast<uint8_t>(v >> 24);
  h[1] = static_cast<uint8_t>(v >> 16);
  h[2] = static_cast<uint8_t>(v >> 8);
  h[3] = static_cast<uint8_t>(v);
}

std::vector<uint8_t> AsRecord(std::span<const uint8_t> message) {
  std::vector<uint8_t> r(4 + message.size());
  PutFragmentHeader(r.data(), static_cast<uint32_t>(message.size()), true);
  std::copy(message.begin(), message.end(), r.begin() + 4);
  return r;
}

size_t RecordAssembler::Feed(const uint8_t* data, size_t size) {
  size_t used = 0;
  while (used < size && !complete_ && !failed_) {
    if (!inFragment_) {
      size_t n = std::min(size - used, 4 - headerHave_);
      std::copy(data + used, data + used + n, header_ + headerHave_);
      headerHave_ += n;
      used += n;
      if (headerHave_ < 4) break;
      headerHave_ = 0;
      FragmentHeader h = ParseFragmentHeader(header_);
      // The room left is limit_ minus the bytes already gathered, clamped at zero so the unsigned
      // subtraction cannot wrap; with limit 100 and 90 bytes held, a header for 11 bytes fails.
      if (h.length > limit_ - std::min(limit_, record_.size())) {
        failed_ = true;
        break;
      }
      fragmentLeft_ = h.length;
      lastFragment_ = h.last;
      inFragment_ = true;
      record_.reserve(record_.size() + h.length);
    }
    size_t n = std::min<size_t>(size - used, fragmentLeft_);
    record_.insert(record_.end(), data + used, data + used + n);
    used += n;
    fragmentLeft_ -= static_cast<uint32_t>(n);
    if (fragmentLeft_ == 0) {
      inFragment_ = false;
      complete_ = lastFragment_;
    }
  }
  return used;
}

std::vector<uint8_t> RecordAssembler::Take() {
  std::vector<uint8_t> r;
  r.swap(record_);
  complete_ = false;
  return r;
}

}  // namespace oncrpc
