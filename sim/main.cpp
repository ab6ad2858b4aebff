// analyzer-sim: a simulated Quorell 7612A/7613B analyzer for tests and demonstrations.
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "instrument.h"
#include "options.h"
#include "server.h"
#include "transcript.h"

namespace {

// Written only by OnSignal; its address goes to server.Run as the stop flag.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Reads the file's bytes in full. A file that cannot be opened or read throws, and main reports
// that with exit status 1.
sim::FileData ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("--preload: cannot read '" + path + "'");
  sim::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("--preload: error reading '" + path + "'");
  return std::make_shared<const sim::Bytes>(std::move(bytes));
}

int Run(const sim::Options& options) {
  sim::Transcript log;
  if (!options.logPath.empty()) log.Open(options.logPath);
  sim::Instrument instrument(options, log);

  // --render-to writes the display TIFF and returns before any preload or listener is set up.
  if (!options.renderTo.empty()) {
    sim::FileData image = instrument.SavedImage();
    std::ofstream out(options.renderTo, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image->data()), image->size());
    out.close();
    // The check comes after close, so a failed open, write or final flush all end in the same
    // error.
    if (!out) throw std::runtime_error("--render-to: cannot write '" + options.renderTo + "'");
    return 0;
  }
  for (const sim::Preload& p : options.preloads) {
    sim::FileData data = ReadWholeFile(p.path);
    instrument.storage().Store(p.name, data);
    log.Event("preloaded " + p.name + " " + std::to_string(data->size()) + " bytes");
  }

  // The stop signals are blocked except while the loop waits, so none is lost.
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  // With SIGPIPE ignored, writing to a peer that has gone away returns an error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  sigset_t block, waitMask;
  sigemptyset(&block);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&block, sig);
  // The previous mask is saved into waitMask, and the stop signals are then taken out of that
  // copy. The result is the mask to wait under: it lets those signals through, while they stay
  // blocked the rest of the time.
  sigprocmask(SIG_BLOCK, &block, &waitMask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigdelset(&waitMask, sig);

  sim::Server server(options, instrument, log);
  server.Start();
  server.Run(&g_stop, waitMask);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  sim::Options options;
  try {
    options = sim::ParseOptions(argc, argv);
  } catch (const sim::UsageError& e) {
    std::fprintf(stderr, "analyzer-sim: %s\n", e.what());
    return 2;
  }
  // --help is honoured only after parsing succeeds, so a bad option next to it still fails with
  // status 2.
  if (options.help) {
    std::fputs(sim::HelpText(), stdout);
    return 0;
  }
  try {
    return Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "analyzer-sim: %s\n", e.what());
    return 1;
  }
}
