/*
 * Runs a decoded script's session calls in order on one SessionCore over the given connection,
 * recording for each its call number, the error it ended with and any bytes it read. Before each
 * call the hooks arm it; an IoError is caught per call so later calls still run, and its number
 * must be one KnownError accepts. Only calls that do I/O feed CheckLostState, which carries one
 * lost flag through the whole run. Describe renders the recorded outcomes for a failure message.
 */
#include "session_steps.h"

#include "fuzz_support.h"
#include "instrument_io/io_error.h"
#include "instrument_io/session_core.h"
#include "link_checks.h"

namespace framing_fuzz {

using namespace instrument_io;

// Accepts exactly the six listed errors; every other value returns false.
bool KnownError(HRESULT hr) {
  for (HRESULT known : {IO_E_TIMEOUT, IO_E_CONNECTION_LOST, IO_E_BLOCK_FORMAT, IO_E_BLOCK_TOO_LARGE,
                        IO_E_REPLY_TOO_LONG, IO_E_BUS})
    if (hr == known) return true;
  return false;
}

std::string Describe(const std::vector<Outcome>& outcomes) {
  std::string s;
  for (const Outcome& o : outcomes)
    s += "\n  call " + std::to_string(o.call) + ": " + std::to_string(o.error) + " \"" +
         fuzzing::Printable(o.bytes, 60) + "\"";
  return s;
}

std::vector<Outcome> RunSteps(const std::vector<Step>& steps,
                              const std::shared_ptr<Connection>& connection,
                              const StepHooks& hooks) {
  SessionCore s("MEMORY", "MEMORY", connection);
  s.SetTimeoutMs(hooks.timeoutMs);
  bool lost = false;
  std::vector<Outcome> outcomes;
  for (const Step& step : steps) {
    // Each outcome starts as success with no bytes, so setting calls record identical outcomes in
    // both runs of an input.
    Outcome o{step.call, S_OK, {}};
    bool io = true;
    hooks.arm(step.call);
    try {
      switch (step.call) {
        case kWrite:
        case kWriteTimesOut:
        case kWriteLosesLink:
          s.Write(hooks.command(step));
          break;
        case kReadText:
          o.bytes = s.ReadText();
          FUZZ_CHECK(o.bytes.size() <= s.BlockLimit(), "a text reply passed the limit");
          hooks.checkText(o.bytes);
          break;
        case kReadBlock:
        case kReadBlockSink:
        case kReadBlockNoRoom: {
          std::vector<uint8_t> v = s.ReadBlock();
          o.bytes.assign(v.begin(), v.end());
          FUZZ_CHECK(o.bytes.size() <= s.BlockLimit(), "a block passed the limit");
          break;
        }
        case kSetTermChar:
          io = false;
          s.SetTermChar(step.argument);
          break;
        case kClearTermChar:
          io = false;
          s.SetTermChar(-1);
          break;
        case kSetLimit:
          io = false;
          // The limit is the argument squared, computed in size_t: an argument of 300 gives 90000.
          s.SetBlockLimit(size_t{step.argument} * step.argument);
          break;
        case kDefaultLimit:
          io = false;
          s.SetBlockLimit(kDefaultBlockLimit);
          break;
        default:
          io = false;
          break;
      }
    } catch (const IoError& e) {
      o.error = e.number();
      FUZZ_CHECK(KnownError(o.error), std::string("unexpected error: ") + e.what());
    }
    // Setting calls touch no link, so they leave the lost flag alone.
    if (io) CheckLostState(o.error, *connection, &lost);
    outcomes.push_back(std::move(o));
  }
  return outcomes;
}

}  // namespace framing_fuzz
