/*
 * XDR primitives: XdrWriter appends big-endian words and padded data to its vector, and XdrReader
 * walks a borrowed buffer. Once any read fails, every later read returns zero or empty.
 */
#include "oncrpc/xdr.h"

namespace oncrpc {

void XdrWriter::U32(uint32_t v) {
  bytes_.push_back(static_cast<uint8_t>(v >> 24));
  bytes_.push_back(static_cast<uint8_t>(v >> 16));
  bytes_.push_back(static_cast<uint8_t>(v >> 8));
  bytes_.push_back(static_cast<uint8_t>(v));
}

void XdrWriter::Opaque(std::span<const uint8_t> data) {
  OpaqueLength(data.size());
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  bytes_.insert(bytes_.end(), XdrPadding(data.size()), 0);
}

void XdrWriter::String(std::string_view s) {
  Opaque(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

uint32_t XdrReader::U32() {
  // Comparing against size_ - at_ cannot overflow, because at_ never passes size_.
  if (!ok_ || size_ - at_ < 4) {
    ok_ = false;
    return 0;
  }
  const uint8_t* p = data_ + at_;
  at_ += 4;
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

std::span<const uint8_t> XdrReader::Opaque(size_t limit) {
  uint32_t length = U32();
  // Each check subtracts from the remaining size so nothing wraps, and the padding must be present
  // too: a 5-byte item needs 8 bytes after its length.
  if (!ok_ || length > limit || length > size_ - at_ || XdrPadding(length) > size_ - at_ - length) {
    ok_ = false;
    return {};
  }
  std::span<const uint8_t> data(data_ + at_, length);
  at_ += length + XdrPadding(length);
  return data;
}

std::string XdrReader::String(size_t limit) {
  auto data = Opaque(limit);
  return std::string(data.begin(), data.end());
}

}  // namespace oncrpc
