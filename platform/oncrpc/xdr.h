// XDR (RFC 4506): big-endian 4-byte units, variable-length data with its length first and
// zero padding to a multiple of four.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace oncrpc {

class XdrWriter {
 public:
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Bool(bool v) { U32(v ? 1 : 0); }
  // Variable-length opaque data: its length, the bytes, padding.
  void Opaque(std::span<const uint8_t> data);
  void String(std::string_view s);
  // The length and padding of variable-length data whose bytes the caller sends itself.
  void OpaqueLength(size_t length) { U32(static_cast<uint32_t>(length)); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Padding after `length` bytes of variable-length data.
inline size_t XdrPadding(size_t length) { return (4 - length % 4) % 4; }

// Reads from a buffer it does not own. A read past the end, or a variable-length item
// longer than its limit, fails this and every later read; ok() tells.
class XdrReader {
 public:
  XdrReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit XdrReader(std::span<const uint8_t> bytes) : XdrReader(bytes.data(), bytes.size()) {}

  uint32_t U32();
  int32_t I32() { return static_cast<int32_t>(U32()); }
  bool Bool() { return U32() != 0; }
  // Variable-length opaque data of at most `limit` bytes, pointing into the buffer.
  std::span<const uint8_t> Opaque(size_t limit);
  std::string String(size_t limit);

  bool ok() const { return ok_; }
  size_t remaining() const { return ok_ ? size_ - at_ : 0; }
  size_t position() const { return at_; }
  void Fail() { ok_ = false; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace oncrpc
