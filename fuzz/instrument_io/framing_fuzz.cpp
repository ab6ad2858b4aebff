// Fuzzes the instrument I/O library's reply framing: text replies, definite and indefinite
// blocks, abandoned replies that a new command discards, and links that close, with the
// bytes arriving in whatever pieces the input chooses. The session code runs as it is over a
// transport that hands out the pieces from memory, so no input waits or opens a socket.
//
// Besides the absence of faults it checks what a read promises: a text reply holds no
// terminator, a block holds exactly the length its header declared, every result is bytes
// the instrument sent, nothing passes the limit, and a lost link stays lost. Each input also
// runs a second time with every piece cut into single bytes: how the bytes are split across
// reads must not change any result.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "framing_input.h"
#include "fuzz_support.h"
#include "instrument_io/connection.h"
#include "instrument_io/io_error.h"
#include "instrument_io/session_core.h"
#include "link_checks.h"
#include "memory_transport.h"
#include "targets.h"

namespace framing_fuzz {
namespace {

using namespace instrument_io;

// Records how a read asks for room; with `room` false it has none.
class CheckingSink : public BlockSink {
 public:
  explicit CheckingSink(bool room) : room_(room) {}
  uint8_t* Allocate(size_t length) override {
    ++calls;
    asked = length;
    if (!room_) throw std::bad_alloc();
    bytes.resize(length);
    return reinterpret_cast<uint8_t*>(bytes.data());
  }
  int calls = 0;
  size_t asked = 0;  // the length of the last call
  std::string bytes;

 private:
  bool room_;
};

struct Outcome {
  Call call;
  HRESULT error = S_OK;  // S_OK, an IoError's number, or E_OUTOFMEMORY for a sink without room
  std::string bytes;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

bool KnownError(HRESULT hr) {
  for (HRESULT known : {IO_E_TIMEOUT, IO_E_CONNECTION_LOST, IO_E_BLOCK_FORMAT, IO_E_BLOCK_TOO_LARGE,
                        IO_E_REPLY_TOO_LONG})
    if (hr == known) return true;
  return false;
}

bool Contains(const std::string& haystack, const std::string& needle) {
  return needle.empty() ||
         memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// A block's bytes must follow a header that declares exactly their length.
bool FollowsItsHeader(const std::string& stream, const std::string& block) {
  if (Contains(stream, "#0" + block)) return true;
  std::string length = std::to_string(block.size());
  for (size_t digits = length.size(); digits <= 9; ++digits) {
    std::string header(1, '#');
    header += std::to_string(digits);
    header.append(digits - length.size(), '0');
    header += length;
    if (Contains(stream, header + block)) return true;
  }
  return false;
}

std::vector<Outcome> Run(const Script& script, bool byteByByte) {
  const bool checkResults = !byteByByte;  // the first run checks; the second must agree
  Link link;
  const std::string& delivered = link.delivered;
  auto connection = std::make_shared<Connection>(
      "MEMORY",
      std::make_unique<MemoryTransport>(script.pieces, script.marksEnd, byteByByte, &link));
  SessionCore sessions[2] = {{"MEMORY", "MEMORY", connection}, {"MEMORY", "MEMORY", connection}};
  int current = 0;
  bool lost = false;
  std::vector<Outcome> outcomes;

  for (const Step& step : script.steps) {
    SessionCore& s = sessions[current];
    const int term = s.TermChar() >= 0 ? s.TermChar() : script.marksEnd ? -1 : '\n';
    const size_t limit = s.BlockLimit();
    Outcome o{step.call, S_OK, {}};
    bool io = false;  // the call uses the link
    try {
      switch (step.call) {
        case kWrite:
        case kWriteTimesOut:
        case kWriteLosesLink:
          if (step.call == kWriteTimesOut) link.nextWrite = IoStatus::TimedOut;
          if (step.call == kWriteLosesLink) link.nextWrite = IoStatus::Closed;
          io = true;
          s.Write("READ?");
          break;
        case kReadText: {
          io = true;
          o.bytes = s.ReadText();
          if (!checkResults) break;
          FUZZ_CHECK(term < 0 || o.bytes.find(static_cast<char>(term)) == std::string::npos,
                     "a text reply holds its terminator: " + fuzzing::Printable(o.bytes));
          FUZZ_CHECK(o.bytes.size() <= limit, "a text reply of " + std::to_string(o.bytes.size()) +
                                                  " bytes passed the limit of " +
                                                  std::to_string(limit));
          FUZZ_CHECK(Contains(delivered, o.bytes),
                     "a text reply that was never sent: " + fuzzing::Printable(o.bytes));
          break;
        }
        case kReadBlock: {
          io = true;
          std::vector<uint8_t> v = s.ReadBlock();
          o.bytes.assign(v.begin(), v.end());
          break;
        }
        case kReadBlockSink:
        case kReadBlockNoRoom: {
          io = true;
          CheckingSink sink(step.call == kReadBlockSink);
          size_t n = 0;
          try {
            n = s.ReadBlock(sink);
          } catch (const std::bad_alloc&) {
            FUZZ_CHECK(step.call == kReadBlockNoRoom && sink.calls == 1,
                       "a block read ran out of room it never asked for");
            o.error = E_OUTOFMEMORY;
            break;
          } catch (const IoError&) {
            FUZZ_CHECK(sink.calls <= 1, "a failed block read asked for room twice");
            throw;
          }
          FUZZ_CHECK(sink.calls == 1 && n == sink.asked,
                     "a block of " + std::to_string(n) + " bytes asked for room " +
                         std::to_string(sink.calls) + " times, the last for " +
                         std::to_string(sink.asked));
          o.bytes = sink.bytes;
          break;
        }
        case kSetTermChar:
          s.SetTermChar(step.argument);
          break;
        case kClearTermChar:
          s.SetTermChar(-1);
          break;
        case kSetLimit:
          s.SetBlockLimit(size_t{step.argument} * step.argument);
          break;
        case kDefaultLimit:
          s.SetBlockLimit(kDefaultBlockLimit);
          break;
        case kOtherSession:
          current ^= 1;
          break;
        case kCallCount:
          break;
      }
    } catch (const IoError& e) {
      o.error = e.number();
      FUZZ_CHECK(KnownError(o.error), std::string("unexpected error: ") + e.what());
    }
    link.nextWrite = IoStatus::Ok;  // a write refused before it reached the link
    if (checkResults && o.error == S_OK &&
        (step.call == kReadBlock || step.call == kReadBlockSink)) {
      FUZZ_CHECK(o.bytes.size() <= limit, "a block of " + std::to_string(o.bytes.size()) +
                                              " bytes passed the limit of " +
                                              std::to_string(limit));
      FUZZ_CHECK(FollowsItsHeader(delivered, o.bytes),
                 "a block that does not match its header: " + fuzzing::Printable(o.bytes));
    }
    if (io) CheckLostState(o.error, *connection, &lost);
    outcomes.push_back(std::move(o));
  }
  return outcomes;
}

std::string Describe(const std::vector<Outcome>& outcomes) {
  std::string s;
  for (const Outcome& o : outcomes) {
    s += "\n  call " + std::to_string(o.call) + ": ";
    if (o.error != S_OK) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(o.error));
      s += hex;
    } else {
      s += fuzzing::Quoted(o.bytes, 60);
    }
  }
  return s;
}

// Whether reading byte by byte must give the same results. It takes a read per byte: few
// enough that discarding an abandoned reply, which reads at most 4096 times, still sees them
// all. A bus that marks ends also ends a read at the termination character it was told when
// reading; bytes read ahead before a change keep the old one's mark, so a change of
// termination character there makes the split matter, as it would on the bus.
bool SplitMustNotMatter(const Script& script) {
  size_t reads = 0;
  for (const Piece& p : script.pieces) reads += p.kind == Piece::kData ? p.bytes.size() : 1;
  if (reads > 4000) return false;
  if (script.marksEnd)
    for (const Step& s : script.steps)
      if (s.call == kSetTermChar || s.call == kClearTermChar) return false;
  return true;
}

int FuzzFraming(const uint8_t* data, size_t size) {
  Script script = Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<Outcome> given = Run(script, false);
  if (SplitMustNotMatter(script)) {
    std::vector<Outcome> single = Run(script, true);
    FUZZ_CHECK(given == single, "the results depend on how the bytes are split:\n as given:" +
                                    Describe(given) + "\n byte by byte:" + Describe(single));
  }
  return 0;
}

}  // namespace
}  // namespace framing_fuzz

int FuzzFraming(const uint8_t* data, size_t size) { return framing_fuzz::FuzzFraming(data, size); }
FUZZ_TARGET(FuzzFraming)
