// The connection's calls as the trace sees them: what went and came, how long it took, and
// why a call failed (time-outs by name). Without a trace they are the calls themselves.
#include "instrument_io/connection.h"
#include "instrument_io/io_error.h"
#include "trace/trace.h"

namespace instrument_io {
namespace {

void TraceFailure(const std::string& address, const std::string& call,
                  const trace::Stopwatch& watch, const IoError& e) {
  if (!trace::On()) return;
  trace::Line(address, call + (e.number() == IO_E_TIMEOUT ? " time-out: " : " failed: ") +
                           e.what() + " (" + watch.Elapsed() + ")");
}

}  // namespace

void Connection::Write(std::string_view data, int timeoutMs) {
  trace::Stopwatch watch;
  try {
    WriteNow(data, timeoutMs);
  } catch (const IoError& e) {
    TraceFailure(canonical_, "write " + trace::Text(data), watch, e);
    throw;
  }
  if (trace::On())
    trace::Line(canonical_, "write " + trace::Text(data) + " (" + watch.Elapsed() + ")");
}

std::string Connection::ReadText(int timeoutMs, int termChar, size_t limit) {
  trace::Stopwatch watch;
  try {
    std::string text = ReadTextNow(timeoutMs, termChar, limit);
    if (trace::On())
      trace::Line(canonical_, "read " + trace::Text(text) + " (" + watch.Elapsed() + ")");
    return text;
  } catch (const IoError& e) {
    TraceFailure(canonical_, "read", watch, e);
    throw;
  }
}

size_t Connection::ReadBlock(int timeoutMs, int termChar, size_t limit, BlockSink& sink) {
  // Remembers where the block went, for its first bytes.
  struct Watched : BlockSink {
    explicit Watched(BlockSink& to) : to(to) {}
    uint8_t* Allocate(size_t length) override { return at = to.Allocate(length); }
    BlockSink& to;
    uint8_t* at = nullptr;
  } watched(sink);
  trace::Stopwatch watch;
  try {
    size_t n = ReadBlockNow(timeoutMs, termChar, limit, watched);
    if (trace::On())
      trace::Line(canonical_,
                  "block " + trace::Block(watched.at, n) + " (" + watch.Elapsed() + ")");
    return n;
  } catch (const IoError& e) {
    TraceFailure(canonical_, "block", watch, e);
    throw;
  }
}

}  // namespace instrument_io
