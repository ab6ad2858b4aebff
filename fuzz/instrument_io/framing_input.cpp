/*
 * Turns the fuzzer's bytes into a Script of session calls and incoming pieces, and Builder writes
 * the same encoding so that seeds and regression cases can be built by hand. Decode reads the
 * bus-mode byte, then tag-led records until the input runs out. Data pieces share one byte budget,
 * and calls are capped in number. Builder's Data and Repeat pick the tag forms that Decode reads
 * back as the same pieces.
 */
#include "framing_input.h"

#include "fuzz_support.h"

namespace framing_fuzz {
namespace {

// Enough calls and bytes to reach every state; more only makes an input slow.
constexpr size_t kMaxSteps = 64;
constexpr size_t kMaxStreamBytes = size_t{1} << 20;

}  // namespace

Script Decode(std::string_view bytes) {
  fuzzing::Input in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Script s;
  s.marksEnd = in.Byte() & 1;
  size_t streamBytes = 0;
  auto data = [&](std::string piece, bool end) {
    // A piece that would pass the budget is dropped whole, and a later, smaller piece can still
    // fit. Pauses, closes and failures bypass this check and cost nothing.
    if (streamBytes + piece.size() > kMaxStreamBytes) return;
    streamBytes += piece.size();
    s.pieces.push_back({Piece::kData, std::move(piece), end});
  };
  while (!in.Empty()) {
    uint8_t tag = in.Byte();
    if (tag < 0x80) {
      data(std::string(in.Bytes(tag & 0x3F)), (tag & 0x40) != 0);
    } else if (tag < 0x80 + kCallCount) {
      // Tags 0x80 to 0x80 + kCallCount - 1 map to calls 0 upward, and the remaining 0x8x tags are
      // ignored.
      Step step{static_cast<Call>(tag - 0x80)};
      if (step.call == kSetTermChar || step.call == kSetLimit) step.argument = in.Byte();
      // The argument byte is consumed even when the step is dropped, so the records after it stay
      // aligned.
      if (s.steps.size() < kMaxSteps) s.steps.push_back(step);
    } else if (tag == 0x90 || tag == 0x91 || tag == 0x92) {
      s.pieces.push_back({tag == 0x90   ? Piece::kPause
                          : tag == 0x91 ? Piece::kClose
                                        : Piece::kFail,
                          {},
                          false});
    } else if (tag == 0x93 || tag == 0x94) {
      uint16_t count = in.U16();
      data(std::string(count, static_cast<char>(in.Byte())), tag == 0x94);
    } else if (tag == 0x95 || tag == 0x96) {
      uint16_t count = in.U16();
      data(std::string(in.Bytes(count)), tag == 0x96);
    }
  }
  return s;
}

Builder& Builder::Data(std::string_view bytes, bool end) {
  // Sizes below 0x40 fit in the tag's low six bits; for example, 5 bytes with END give tag 0x45.
  // Longer pieces use tag 0x95 or 0x96 with a little-endian count.
  if (bytes.size() < 0x40) {
    Tag(static_cast<char>(bytes.size() | (end ? 0x40 : 0)));
  } else {
    Tag(end ? '\x96' : '\x95');
    Tag(static_cast<char>(bytes.size() & 0xFF));
    Tag(static_cast<char>(bytes.size() >> 8));
  }
  out_.append(bytes);
  return *this;
}

Builder& Builder::Repeat(char byte, uint16_t count, bool end) {
  Tag(end ? '\x94' : '\x93');
  Tag(static_cast<char>(count & 0xFF));
  Tag(static_cast<char>(count >> 8));
  return Tag(byte);
}

}  // namespace framing_fuzz
