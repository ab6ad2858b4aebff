// Seeds of the HiSLIP target: the exchanges a client meets with a real server.
#include "hislip_input.h"
#include "instrument_io/hislip_message.h"
#include "seeds.h"

namespace fuzz_seeds {

using hislip_fuzz::Builder;
using hislip_fuzz::IdChoice;
using namespace framing_fuzz;

std::vector<Seed> HislipSeeds() {
  // A definite-length block: the digit 3 says three length digits follow, declaring 300 payload
  // bytes, which the loop appends.
  std::string block = "#3300";
  // Bytes step by 7 and wrap through the char cast, so the payload holds zeros and line feeds (at
  // i = 0 and 38) that a text reader would stop on.
  for (int i = 0; i < 300; ++i) block += static_cast<char>(i * 7);
  std::vector<Seed> seeds;
  auto add = [&](const char* name, const Builder& b) { seeds.push_back({name, b.Bytes()}); };
  add("idn", Builder()
                 .Do(kWrite)
                 .Data("ACME,7612A,123,1.0\n")
                 .Do(kReadText)
                 .Do(kWrite)
                 .Data("1", false)
                 .Data("")
                 .Do(kReadText));
  // The block comes in three pieces ending with a data-end message; 60 + 200 bytes of the 305
  // arrive, so offsets 260 to 304 never do.
  add("block-in-messages",
      Builder()
          .Do(kClearTermChar)
          .Do(kWrite)
          .Data(block.substr(0, 30), false)
          .Data(block.substr(30, 30), false)
          .Message(false, hislip::kDataEnd, 0, IdChoice::kLast, block.substr(60, 200))
          .Do(kReadBlock)
          .Do(kWrite)
          .Repeat('x', 3000, false)
          .Data("\n")
          .Do(kReadText));
  // An earlier-id reply, an interrupted notice and an unknown-id reply all come before the first
  // read; the second exchange puts an asynchronous service request ahead of the data.
  add("stale-and-interrupted",
      Builder()
          .Do(kWrite)
          .Message(false, hislip::kDataEnd, 0, IdChoice::kBefore, "OLD\n")
          .Message(false, hislip::kInterrupted, 0, IdChoice::kLast)
          .Message(false, hislip::kDataEnd, 0, IdChoice::kUnknown, "X\n")
          .Do(kReadText)
          .Do(kWrite)
          .Message(false, hislip::kAsyncServiceRequest, 0x40, IdChoice::kZero)
          .Data("NEW\n")
          .Do(kReadText));
  // Only 10 of the 20 declared block bytes come before the pause; the other 10 and a line feed
  // arrive after asynchronous service-request and device-clear messages, and a fresh exchange
  // follows.
  add("abandoned-then-clear",
      Builder()
          .Do(kWrite)
          .Data("#220abcdefghij", false)
          .Pause()
          .Do(kReadBlock)
          .Message(true, hislip::kAsyncServiceRequest, 0x40, IdChoice::kZero)
          .Message(true, hislip::kAsyncDeviceClearAcknowledge, 0, IdChoice::kZero)
          .Data("klmnopqrst\n")
          .Message(false, hislip::kDeviceClearAcknowledge, 0, IdChoice::kZero)
          .Do(kWrite)
          .Data("FRESH\n")
          .Do(kReadText));
  // Two writes with no reply between them, then one short reply read once.
  add("overlap-then-small", Builder(0x01 | 0x04).Do(kWrite).Do(kWrite).Data("A\n").Do(kReadText));
  add("errors",
      Builder()
          .Do(kWrite)
          .Message(false, hislip::kError, hislip::kErrorTooLarge, IdChoice::kZero, "too large")
          .Do(kReadText)
          .Do(kWrite)
          .Message(false, hislip::kFatalError, 1, IdChoice::kZero, "bad")
          .Do(kReadText)
          .Do(kWrite));
  add("async-fatal", Builder()
                         .Message(true, hislip::kFatalError, 0, IdChoice::kZero, "gone")
                         .Do(kWrite)
                         .Do(kReadText));
  // Four raw bytes that are not a whole message header, then the stream closes before a further
  // write.
  add("malformed", Builder().Do(kWrite).Raw("XS\x07\x00").Do(kReadText).Close().Do(kWrite));
  add("closed", Builder().Do(kWrite).Data("PART", false).Close().Do(kReadText).Do(kWrite));
  // The setup replies come from the input here: an initialize response with a literal id, the
  // asynchronous initialize response, and a maximum message size of 32 written as an eight-byte
  // big-endian value.
  add("manual-setup",
      Builder(0x10)
          .Message(false, hislip::kInitializeResponse, 0, IdChoice::kLiteral, {}, 0x01000003)
          .Message(true, hislip::kAsyncInitializeResponse, 0, IdChoice::kZero)
          .Message(true, hislip::kAsyncMaximumMessageSizeResponse, 0, IdChoice::kZero,
                   std::string("\0\0\0\0\0\0\0\x20", 8))
          .Do(kWrite)
          .Data("ok\n")
          .Do(kReadText));
  // Setup ends at once with a fatal too-many-clients error, so no session call follows.
  add("refused", Builder(0x10).Message(false, hislip::kFatalError, hislip::kFatalTooManyClients,
                                       IdChoice::kZero, "busy"));
  // One write times out and a later one loses the link, each followed by a read.
  add("write-fails", Builder()
                         .Do(kWriteTimesOut)
                         .Do(kWrite)
                         .Data("x\n")
                         .Do(kReadText)
                         .Do(kWriteLosesLink)
                         .Do(kReadText));
  return seeds;
}

}  // namespace fuzz_seeds
