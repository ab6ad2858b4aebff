// The input language of the framing target, with a builder for seeds and regression cases.
//
// Byte 0, bit 0: the bus marks the end of each message (as GPIB does) or not (TCP, serial).
// Then records, each led by a tag byte:
//   0x00-0x7F  a piece of (tag & 0x3F) bytes, which follow; tag bit 0x40: END after it
//   0x80-0x8F  a session call (Call below); SetTermChar and SetLimit take an argument byte
//   0x90       a pause: the read that meets it times out
//   0x91       the instrument closes the link;  0x92: the link fails
//   0x93 0x94  a count (2 bytes, little-endian) and a byte: that many copies, without / with END
//   0x95 0x96  a count (2 bytes) and that many bytes, without / with END
// Other tags are ignored. Calls run in order; the pieces arrive in order as the calls read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace framing_fuzz {

enum Call : uint8_t {
  kWrite = 0,        // a command goes out
  kWriteTimesOut,    // ... the write times out
  kWriteLosesLink,   // ... the link is gone when writing
  kReadText,         // a text reply
  kReadBlock,        // a block into a vector
  kReadBlockSink,    // a block into a sink that checks how it is asked for room
  kReadBlockNoRoom,  // a block into a sink that has no room (throws std::bad_alloc)
  kSetTermChar,      // argument: the byte
  kClearTermChar,    // no termination character (-1)
  kSetLimit,         // argument n: a block and reply limit of n * n bytes
  kDefaultLimit,     // the default limit
  kOtherSession,     // later calls use the other session on the same connection
  kCallCount
};

struct Piece {
  enum Kind : uint8_t { kData, kPause, kClose, kFail } kind = kData;
  std::string bytes;
  bool end = false;  // the bus marks END after the last byte
};

struct Step {
  Call call;
  uint8_t argument = 0;
};

struct Script {
  bool marksEnd = false;
  std::vector<Step> steps;
  std::vector<Piece> pieces;
};

Script Decode(std::string_view input);

// Writes inputs in the language above.
class Builder {
 public:
  explicit Builder(bool marksEnd) : out_(1, marksEnd ? '\x01' : '\x00') {}
  Builder& Data(std::string_view bytes, bool end = false);
  Builder& Repeat(char byte, uint16_t count, bool end = false);
  Builder& Pause() { return Tag(0x90); }
  Builder& Close() { return Tag(0x91); }
  Builder& Failure() { return Tag(0x92); }
  Builder& Do(Call call) { return Tag(static_cast<char>(0x80 + call)); }
  Builder& TermChar(uint8_t c) {
    Tag(static_cast<char>(0x80 + kSetTermChar));
    return Tag(static_cast<char>(c));
  }
  Builder& Limit(uint8_t root) {
    Tag(static_cast<char>(0x80 + kSetLimit));
    return Tag(static_cast<char>(root));
  }
  const std::string& Bytes() const { return out_; }

 private:
  Builder& Tag(char t) {
    out_ += t;
    return *this;
  }
  std::string out_;
};

}  // namespace framing_fuzz
