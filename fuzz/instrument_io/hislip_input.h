// The input language of the HiSLIP target, with a builder for seeds and regression cases.
//
// Byte 0 sets up the session:
//   bit 0    the server prefers overlapped mode (the client then clears into synchronized)
//   bit 1    ... and stays in overlapped mode after that clear
//   bits 2-3 the server's maximum message size: 17, 24, 64 or 1 MiB bytes
//   bit 4    no automatic set-up replies: the records below bring them
// Then records, each led by a tag byte:
//   0x00-0x3F  a Data message on the synchronous channel with (tag & 0x1F) payload bytes,
//              which follow; bit 0x20 makes it DataEND. Its MessageID is the last one sent.
//   0x40       any message: a channel byte (bit 0: asynchronous), type, control code, an id
//              choice (0 the last MessageID sent, 1 the one before, 2 0xFFFFFFFF, 3 four
//              bytes that follow, else 0), a payload length byte and the payload
//   0x41       raw bytes on the synchronous channel: a count byte and the bytes
//   0x42 0x43  a pause on the synchronous / asynchronous channel: the read that meets it
//              times out
//   0x44 0x45  the server closes the synchronous / asynchronous channel
//   0x46 0x47  a count (2 bytes, little-endian) and a byte: Data / DataEND of that many
//              copies, with the last MessageID sent
//   0x80-0x8F  a session call (framing_fuzz::Call); SetTermChar and SetLimit take a byte
// Other tags are ignored. The messages on each channel arrive in order as the client reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framing_input.h"

namespace hislip_fuzz {

using framing_fuzz::Call;
using framing_fuzz::Step;

enum class IdChoice : uint8_t { kLast, kBefore, kUnknown, kLiteral, kZero };

struct Piece {
  enum Kind : uint8_t { kMessage, kRaw, kPause, kClose } kind = kMessage;
  uint8_t type = 0, control = 0;
  IdChoice id = IdChoice::kLast;
  uint32_t literal = 0;
  std::string payload;  // or the raw bytes
};

struct Script {
  bool prefersOverlap = false;
  bool staysOverlapped = false;
  uint64_t serverMax = 0;
  bool automaticSetup = true;
  std::vector<Piece> sync, async;
  std::vector<Step> steps;
};

Script Decode(std::string_view input);

// Writes inputs in the language above.
class Builder {
 public:
  explicit Builder(uint8_t setup = 0x0C) : out_(1, static_cast<char>(setup)) {}
  Builder& Data(std::string_view payload, bool end = true);
  Builder& Message(bool async, uint8_t type, uint8_t control, IdChoice id,
                   std::string_view payload = {}, uint32_t literal = 0);
  Builder& Raw(std::string_view bytes);
  Builder& Pause(bool async = false) { return Tag(async ? 0x43 : 0x42); }
  Builder& Close(bool async = false) { return Tag(async ? 0x45 : 0x44); }
  Builder& Repeat(char byte, uint16_t count, bool end);
  Builder& Do(Call call) { return Tag(static_cast<char>(0x80 + call)); }
  Builder& TermChar(uint8_t c) {
    Do(framing_fuzz::kSetTermChar);
    return Tag(static_cast<char>(c));
  }
  const std::string& Bytes() const { return out_; }

 private:
  Builder& Tag(char t) {
    out_ += t;
    return *this;
  }
  std::string out_;
};

}  // namespace hislip_fuzz
