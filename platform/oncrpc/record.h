// Record marking (RFC 5531 section 11): over a stream each message is sent as fragments,
// each after a 4-byte header holding its length and, in the top bit, whether it is the
// record's last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace oncrpc {

inline constexpr uint32_t kLastFragment = 0x80000000u;

struct FragmentHeader {
  uint32_t length = 0;
  bool last = false;
};

FragmentHeader ParseFragmentHeader(const uint8_t header[4]);
void PutFragmentHeader(uint8_t header[4], uint32_t length, bool last);

// The message as one record of one fragment.
std::vector<uint8_t> AsRecord(std::span<const uint8_t> message);

// Gathers whole records from stream bytes as they arrive.
class RecordAssembler {
 public:
  // Records longer than `limit` bytes are refused (failed() becomes true).
  explicit RecordAssembler(size_t limit) : limit_(limit) {}

  // Takes bytes from the stream; returns how many it took (it stops after a record's end
  // so that the caller handles one record at a time).
  size_t Feed(const uint8_t* data, size_t size);
  // The record completed by Feed, if one is; Take moves it out.
  bool complete() const { return complete_; }
  std::vector<uint8_t> Take();
  bool failed() const { return failed_; }

 private:
  size_t limit_;
  uint8_t header_[4] = {};
  size_t headerHave_ = 0;
  uint32_t fragmentLeft_ = 0;
  bool inFragment_ = false;
  bool lastFragment_ = false;
  bool complete_ = false;
  bool failed_ = false;
  std::vector<uint8_t> record_;
};

}  // namespace oncrpc
