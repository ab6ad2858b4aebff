// Asks "*idn?" of many instrument routes at once, through the instrument I/O library
// (reached by class identity). The library's calls block, so each probe runs on a thread of
// its own, a bounded number at a time; every probe ends by its deadline, and a route whose
// TCP port is known must accept a connection before then or it is not asked at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace discovery {

using Clock = std::chrono::steady_clock;

struct Probe {
  std::string address;  // what the I/O library opens
  std::string host;     // a numeric IPv4 address, and a TCP port that must accept first
  int port = 0;         // (0: open at once)
  Clock::time_point deadline;
};

struct ProbeAnswer {
  std::string address;
  std::string identity;  // the answer to "*idn?", trimmed; empty when none came
};

class IdentityProber {
 public:
  explicit IdentityProber(size_t atOnce = 64);
  ~IdentityProber();  // waits for the probes still running (each ends by its deadline)
  IdentityProber(const IdentityProber&) = delete;
  IdentityProber& operator=(const IdentityProber&) = delete;

  // Asks once per address until Reset; a second Ask of the same address does nothing.
  void Ask(const Probe& probe);
  // The answer for an address once its probe is over (empty identity: no answer).
  std::optional<std::string> Answer(const std::string& address) const;
  // Whether probes are queued or running.
  bool Busy() const;
  // Forgets every address and answer and drops queued probes, without waiting: probes still
  // running end by their deadlines and what they find is dropped.
  void Reset();

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  struct Queued {
    Probe probe;
    uint64_t generation;
  };
  void Work(Worker* self);
  void ReapLocked();  // joins the workers that are done

  const size_t atOnce_;
  mutable std::mutex mutex_;
  std::deque<Queued> queue_;
  std::vector<std::string> asked_;
  std::vector<ProbeAnswer> answers_;
  std::list<Worker> workers_;
  size_t running_ = 0;  // workers that have not finished
  uint64_t generation_ = 0;
  bool stopping_ = false;
};

// Whether a TCP connection to host:port is accepted before the deadline (it is closed again).
bool TcpAccepts(const std::string& host, int port, Clock::time_point deadline);

// "*idn?" through the I/O library, its time-out what is left before the deadline; the
// trimmed answer, or empty.
std::string AskIdentity(const std::string& address, Clock::time_point deadline);

}  // namespace discovery
