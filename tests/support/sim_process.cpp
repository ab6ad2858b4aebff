/*
 * Starts analyzer-sim with pipes on its input and output, a log file in its own temporary folder
 * and --exit-on-eof. It then reads output lines until every announcement its arguments ask for has
 * come. The parsed ports, pty path and --bind address build the instrument addresses, and the log
 * is read again from disk on each request.
 */
#include "support/sim_process.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/files.h"

namespace testsupport {

using Clock = std::chrono::steady_clock;

std::string SimProcess::Program() { return SCRIVO_BIN_DIR "/analyzer-sim"; }

SimProcess::SimProcess(std::vector<std::string> args, int announceTimeoutMs) {
  bool wantPort = false, wantPty = false, wantVxi11 = false, wantHislip = false;
  // Each of these flags asks for one announcement; a --bind with nothing after it is ignored, and
  // the last --bind given wins.
  for (size_t i = 0; i < args.size(); ++i) {
    wantPort |= args[i] == "--port";
    wantPty |= args[i] == "--pty";
    wantVxi11 |= args[i] == "--vxi11";
    wantHislip |= args[i] == "--hislip";
    if (args[i] == "--bind" && i + 1 < args.size()) bind_ = args[i + 1];
  }
  // The input pipe stays open while the object lives; closing it through CloseStdin lets
  // --exit-on-eof end the simulator.
  args.insert(args.end(), {"--exit-on-eof", "--log", dir_.File("sim.log")});
  process_ = std::make_unique<Process>(Program(), args, Pipes{.input = true, .output = true});

  // True once each requested value is set; when nothing is requested it is true at once and no
  // output is read.
  auto announced = [&] {
    return (!wantPort || port_ >= 0) && (!wantPty || !pty_.empty()) &&
           (!wantVxi11 || vxi11Port_ >= 0) && (!wantHislip || hislipPort_ >= 0);
  };
  std::string text;
  if (!announced())
    process_->ReadLines(
        [&](const std::string& line) {
          // A match at position 0 tests the prefix; "port 5025" gives port_ 5025 from the text
          // after the five-character prefix.
          if (line.rfind("port ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
          if (line.rfind("pty ", 0) == 0) pty_ = line.substr(4);
          if (line.rfind("vxi11 ", 0) == 0) vxi11Port_ = std::atoi(line.c_str() + 6);
          if (line.rfind("hislip ", 0) == 0) hislipPort_ = std::atoi(line.c_str() + 7);
          return announced();
        },
        announceTimeoutMs, &text);
  // Also reached when the output ends before all announcements, as when an unknown option makes
  // the simulator quit; everything read so far goes into the message.
  if (!announced())
    throw std::runtime_error("analyzer-sim did not announce itself; its output was: " + text);
}

std::unique_ptr<SimProcess> SimProcess::OnLink(bool pty, std::vector<std::string> args) {
  if (pty)
    args.push_back("--pty");
  else
    args.insert(args.end(), {"--port", "0"});
  return std::make_unique<SimProcess>(std::move(args));
}

// Members go in reverse order of declaration, so process_, declared after dir_, is destroyed
// first.
SimProcess::~SimProcess() = default;  // the Process ends and reaps it before the folder goes

std::string SimProcess::TcpAddress() const {
  return "TCPIP::127.0.0.1::" + std::to_string(port_) + "::SOCKET";
}

std::string SimProcess::Vxi11Address() const {
  // Without --bind, the VXI-11 and HiSLIP addresses use 127.0.0.1.
  return "TCPIP::" + (bind_.empty() ? std::string("127.0.0.1") : bind_) + "::INSTR";
}

std::string SimProcess::HislipAddress() const {
  return "TCPIP::" + (bind_.empty() ? std::string("127.0.0.1") : bind_) + "::hislip0," +
         std::to_string(hislipPort_) + "::INSTR";
}

std::string SimProcess::PtyAddress() const { return "ASRL" + pty_ + "::INSTR"; }

std::string SimProcess::Log() const { return ReadFile(dir_.File("sim.log")); }

// Rereads the whole log file every 5 ms; the deadline is checked only after a miss, so text
// already present returns true even with a zero time-out.
bool SimProcess::WaitForLog(const std::string& text, int timeoutMs) const {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Log().find(text) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void SimProcess::CloseStdin() { process_->CloseInput(); }

void SimProcess::Signal(int sig) { process_->Signal(sig); }

std::optional<int> SimProcess::Wait(int timeoutMs) { return process_->Wait(timeoutMs); }

RunResult RunSim(const std::vector<std::string>& args, int timeoutMs) {
  return Run(SimProcess::Program(), args, RunOptions{.timeoutMs = timeoutMs});
}

}  // namespace testsupport
