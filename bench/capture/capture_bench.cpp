// The screen capture of the simulator's default display (three blocks), run several times:
// the time from "*cls" to "CLOSE" in the simulator's transcript against the waits the
// sequence holds (500 ms after the save, 100 ms after each purge and each "READ?") and
// the transfer itself (the same blocks read back to back on the same session, no waits).
// What remains is the capture's overhead: command round trips, the I/O library, the add-in.
//
//   capture_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "capture/mod7612ABMP.h"
#include "capture/modUtilities7612.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "instrument_io/client/session_io.h"
#include "support/portmap_address.h"
#include "support/private_registry.h"
#include "support/regsvr.h"
#include "support/sim_process.h"
#include "support/sim_transcript.h"
#include "support/temp_dir.h"
#include "ui/ui.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTargetOverheadMs = 20;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "capture_bench: %s\n", what.c_str());
  std::exit(1);
}

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) Die(std::string(what) + ": " + com::Utf16ToUtf8(com::TakeError(hr).description));
}

struct Span {
  double totalMs = 0, waitsMs = 0;
  int reads = 0;
};

// Each capture in the transcript: from "*cls" to the next "CLOSE".
std::vector<Span> Spans(const std::vector<testsupport::TranscriptLine>& commands) {
  std::vector<Span> spans;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].text != "*cls") continue;
    Span s;
    s.waitsMs = 500;  // after the save
    size_t j = i + 1;
    for (; j < commands.size() && commands[j].text != "CLOSE"; ++j) {
      if (commands[j].text == "READ?") ++s.reads, s.waitsMs += 100;
      if (commands[j].text.rfind("PURG ", 0) == 0) s.waitsMs += 100;
    }
    if (j == commands.size()) break;
    s.totalMs = commands[j].ms - commands[i].ms;
    spans.push_back(s);
    i = j;
  }
  return spans;
}

// The saved file's blocks read back to back, no waits: the transfer on its own.
double TransferMs(InstrumentSession* s, int* blocks) {
  Check(s->put_TimeoutMs(15000), "TimeoutMs");
  Check(s->put_TermChar(-1), "TermChar");
  Check(session_io::Send(s, "ROPEN 'SCREEN_T'"), "ROPEN");
  auto start = Clock::now();
  std::vector<std::uint8_t> block;
  *blocks = 0;
  do {
    Check(session_io::Send(s, "READ?"), "READ?");
    Check(session_io::ReadBlock(s, &block), "read block");
    ++*blocks;
  } while (block.size() >= 16384 && *blocks < 6);
  double ms = Ms(Clock::now() - start);
  Check(session_io::Send(s, "CLOSE"), "CLOSE");
  Check(s->put_TimeoutMs(10000), "TimeoutMs");
  Check(s->put_TermChar(10), "TermChar");
  return ms;
}

// Captures `runs` times from the simulator at `address` and prints the overheads; 1 when a
// capture is not as expected.
int Bench(const char* bus, testsupport::SimProcess& sim, const std::string& address, int runs) {
  int exitCode = 0;
  std::string model;
  if (!CheckInstrumentIdentity(address, VARIANT_FALSE, model))
    Die("the simulator did not pass the identity check");

  std::vector<double> wall;
  for (int i = 0; i < runs; ++i) {
    std::string path;
    VARIANT_BOOL failed = VARIANT_FALSE;
    auto start = Clock::now();
    Check(CaptureScreenImage(SharedSession, path, failed), "CaptureScreenImage");
    wall.push_back(Ms(Clock::now() - start));
    if (failed) Die("capture " + std::to_string(i + 1) + " failed");
  }
  std::vector<double> transfers;
  int blocks = 0;
  for (int i = 0; i < runs; ++i) transfers.push_back(TransferMs(SharedSession.Get(), &blocks));
  sim.WaitForLog("< CLOSE");
  std::vector<Span> spans = Spans(testsupport::Commands(sim.Log()));
  if (static_cast<int>(spans.size()) < runs) Die("the transcript holds fewer captures than run");
  spans.resize(static_cast<size_t>(runs));

  const double transfer = Median(transfers);
  std::printf(
      "%s: capture of the default display: %d blocks; transfer alone %.2f ms (median of %d)\n", bus,
      blocks, transfer, runs);
  std::printf("%4s %8s %12s %10s %12s %10s\n", "run", "READ?", "*cls..CLOSE", "waits", "overhead",
              "call");
  std::vector<double> overheads;
  for (int i = 0; i < runs; ++i) {
    const Span& s = spans[static_cast<size_t>(i)];
    double overhead = s.totalMs - s.waitsMs - transfer;
    overheads.push_back(overhead);
    std::printf("%4d %8d %9.2f ms %7.0f ms %9.2f ms %7.1f ms\n", i + 1, s.reads, s.totalMs,
                s.waitsMs, overhead, wall[static_cast<size_t>(i)]);
    if (s.reads != 3) {
      std::printf("     expected three READ? for the default display\n");
      exitCode = 1;
    }
  }
  double median = Median(overheads);
  double worst = *std::max_element(overheads.begin(), overheads.end());
  std::printf(
      "overhead over the sequence's waits and the transfer: median %.2f ms, worst %.2f ms "
      "(target under %.0f ms): %s\n",
      median, worst, kTargetOverheadMs, median < kTargetOverheadMs ? "met" : "missed");
  SharedSession = nullptr;
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 8;
  if (runs < 1) Die("RUNS must be at least 1");

  testsupport::TempDir temp;
  setenv("TMPDIR", temp.path().c_str(), 1);
  testsupport::PrivateRegistry registry;
  if (std::string failure = testsupport::RegisterServers(
          {SCRIVO_LIB_DIR "/libInstrumentIO.so", SCRIVO_LIB_DIR "/libRastova.so"});
      !failure.empty())
    Die("regsvr " + failure);
  CoInitialize(nullptr);
  ui::SetBatchMode(true);  // a failure's message goes to standard error

  int exitCode = 0;
  {
    {
      testsupport::SimProcess sim({"--port", "0"});
      exitCode |= Bench("raw TCP", sim, sim.TcpAddress(), runs);
    }
    // VXI-11 needs port 111 on an address of its own: a loopback one, as the tests take.
    std::string why;
    if (std::optional<std::string> host = testsupport::FreePortmapAddress(&why)) {
      testsupport::SimProcess sim({"--vxi11", "0", "--bind", *host});
      exitCode |= Bench("VXI-11", sim, sim.Vxi11Address(), runs);
    } else {
      std::printf("VXI-11 not measured: %s\n", why.c_str());
    }
    {
      testsupport::SimProcess sim({"--hislip", "0"});
      exitCode |= Bench("HiSLIP", sim, sim.HislipAddress(), runs);
    }
    SharedSession = nullptr;
    SharedIoFactory = nullptr;
  }
  CoUninitialize();
  return exitCode;
}
