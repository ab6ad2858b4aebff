/*
 * Turns the fuzzer's bytes into a HiSLIP Script: the set-up flags, one piece queue for the
 * synchronous channel and one for the asynchronous channel, and the session calls. Builder writes
 * the same encoding for seeds. Decode reads the set-up byte, then tag-led records until the input
 * runs out. All queued pieces share one payload budget, and calls are capped in number.
 * Builder::Data uses the short Data tag when the payload fits and otherwise falls back to Message
 * with the last MessageID.
 */
#include "hislip_input.h"

#include "fuzz_support.h"
#include "instrument_io/hislip_message.h"

namespace hislip_fuzz {
namespace {

// Enough calls and bytes to reach every state; more only makes an input slow.
constexpr size_t kMaxSteps = 64;
constexpr size_t kMaxStreamBytes = size_t{1} << 20;

}  // namespace

Script Decode(std::string_view bytes) {
  fuzzing::Input in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Script s;
  uint8_t setup = in.Byte();
  s.prefersOverlap = setup & 1;
  s.staysOverlapped = setup & 2;
  static const uint64_t kSizes[] = {17, 24, 64, uint64_t{1} << 20};
  // Bits 2-3 index kSizes; for example, the Builder default 0x0C gives index 3, 1 MiB, with
  // overlap off and the automatic set-up on.
  s.serverMax = kSizes[(setup >> 2) & 3];
  s.automaticSetup = !(setup & 0x10);
  size_t streamBytes = 0;
  auto add = [&](bool async, Piece p) {
    // Only payload bytes count against the budget, so pauses and closes always fit.
    if (streamBytes + p.payload.size() > kMaxStreamBytes) return;
    streamBytes += p.payload.size();
    (async ? s.async : s.sync).push_back(std::move(p));
  };
  while (!in.Empty()) {
    uint8_t tag = in.Byte();
    if (tag < 0x40) {
      Piece p;
      // Tag 0x25, for example, gives a DataEND message with 5 payload bytes and the default kLast
      // MessageID.
      p.type = tag & 0x20 ? hislip::kDataEnd : hislip::kData;
      p.payload = std::string(in.Bytes(tag & 0x1F));
      add(false, std::move(p));
    } else if (tag == 0x40) {
      bool async = in.Byte() & 1;
      Piece p;
      p.type = in.Byte();
      p.control = in.Byte();
      uint8_t choice = in.Byte();
      // Choices 0-3 follow the enum order, and every choice from 4 to 255 means kZero.
      p.id = choice < 4 ? static_cast<IdChoice>(choice) : IdChoice::kZero;
      if (p.id == IdChoice::kLiteral) p.literal = uint32_t{in.U16()} << 16 | in.U16();
      p.payload = std::string(in.Bytes(in.Byte()));
      add(async, std::move(p));
    } else if (tag == 0x41) {
      add(false, {Piece::kRaw, 0, 0, IdChoice::kZero, 0, std::string(in.Bytes(in.Byte()))});
    } else if (tag >= 0x42 && tag <= 0x45) {
      // Bit 0 of the tag picks the channel, so 0x42 and 0x44 are synchronous, while tags below
      // 0x44 are pauses.
      add(tag & 1, {tag < 0x44 ? Piece::kPause : Piece::kClose, 0, 0, IdChoice::kZero, 0, {}});
    } else if (tag == 0x46 || tag == 0x47) {
      uint16_t count = in.U16();
      Piece p;
      p.type = tag == 0x47 ? hislip::kDataEnd : hislip::kData;
      p.payload = std::string(count, static_cast<char>(in.Byte()));
      add(false, std::move(p));
    } else if (tag >= 0x80 && tag < 0x80 + framing_fuzz::kCallCount) {
      // The mapping is the same as in the framing language. The argument byte is read even when
      // the step cap drops the step, which keeps the later records aligned.
      Step step{static_cast<Call>(tag - 0x80)};
      if (step.call == framing_fuzz::kSetTermChar || step.call == framing_fuzz::kSetLimit)
        step.argument = in.Byte();
      if (s.steps.size() < kMaxSteps) s.steps.push_back(step);
    }
  }
  return s;
}

Builder& Builder::Data(std::string_view payload, bool end) {
  // The tag's bit 0x20 marks DataEND; for example, "ab" with END gives tag 0x22. The Message
  // fallback keeps kLast, so both forms carry the same MessageID choice.
  if (payload.size() < 0x20) {
    Tag(static_cast<char>(payload.size() | (end ? 0x20 : 0)));
    out_.append(payload);
    return *this;
  }
  return Message(false, end ? hislip::kDataEnd : hislip::kData, 0, IdChoice::kLast, payload);
}

Builder& Builder::Message(bool async, uint8_t type, uint8_t control, IdChoice id,
                          std::string_view payload, uint32_t literal) {
  Tag(0x40);
  Tag(async ? 1 : 0);
  Tag(static_cast<char>(type));
  Tag(static_cast<char>(control));
  // The id is written as its enum value, which Decode's choice byte maps back, with kZero written
  // as 4.
  Tag(static_cast<char>(id));
  if (id == IdChoice::kLiteral) {
    // Two little-endian halves, the upper one first.
    for (uint32_t half : {literal >> 16, literal & 0xFFFF}) {
      Tag(static_cast<char>(half & 0xFF));
      Tag(static_cast<char>(half >> 8));
    }
  }
  Tag(static_cast<char>(payload.size()));
  out_.append(payload.substr(0, 255));
  return *this;
}

// Raw bytes always go on the synchronous channel.
Builder& Builder::Raw(std::string_view bytes) {
  Tag(0x41);
  Tag(static_cast<char>(bytes.size()));
  out_.append(bytes.substr(0, 255));
  return *this;
}

// Decode turns this into a Data or DataEND message of count copies with the default kLast
// MessageID.
Builder& Builder::Repeat(char byte, uint16_t count, bool end) {
  Tag(end ? 0x47 : 0x46);
  Tag(static_cast<char>(count & 0xFF));
  Tag(static_cast<char>(count >> 8));
  return Tag(byte);
}

}  // namespace hislip_fuzz
