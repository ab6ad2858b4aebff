/*
 * Probes instruments for their identity on worker threads. TcpAccepts and AskIdentity each do one
 * probe, bounded by its deadline. IdentityProber keeps its queue, the addresses asked, the answers
 * and its workers under one mutex. Ask queues a probe and starts a worker while fewer than atOnce_
 * are running; each worker drains the queue, then marks itself done and is joined by a later Ask
 * or by the destructor. Every queued probe carries the generation current when it was asked, so
 * answers from probes queued before a Reset are dropped.
 */
#include "discovery/identity_prober.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "InstrumentIO.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "com/ptr.h"
#include "com/strings.h"
#include "instrument_io/client/session_io.h"

namespace discovery {
namespace {

// Milliseconds left before the deadline, for use as a poll or session time-out: 0 once the
// deadline has passed, and at most 60000 however far off it lies.
int MsLeft(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60000));
}

std::string Trim(std::string s) {
  const char* blanks = " \t\r\n";
  s.erase(0, std::min(s.size(), s.find_first_not_of(blanks)));
  s.erase(s.find_last_not_of(blanks) + 1);
  return s;
}

}  // namespace

bool TcpAccepts(const std::string& host, int port, Clock::time_point deadline) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1)
    return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  // A non-blocking connect normally reports EINPROGRESS. poll then waits for writability until the
  // deadline, retrying on interruption with a freshly computed remainder, and SO_ERROR tells
  // whether the connection succeeded or was refused.
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int rc;
    while ((rc = poll(&p, 1, MsLeft(deadline))) < 0 && errno == EINTR) {
    }
    int err = 0;
    socklen_t len = sizeof err;
    ok = rc > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  close(fd);
  return ok;
}

std::string AskIdentity(const std::string& address, Clock::time_point deadline) {
  int ms = MsLeft(deadline);
  if (ms <= 0) return {};
  com::ComPtr<IInstrumentIO> io;
  com::ComPtr<InstrumentSession> session;
  std::string answer;
  bool ok = SUCCEEDED(CoCreateInstance(CLSID_InstrumentIO, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IInstrumentIO, io.PutVoid())) &&
            SUCCEEDED(io->OpenSession(com::BStr(address).Get(), session.Put())) &&
            SUCCEEDED(session->put_TimeoutMs(std::max(1, MsLeft(deadline)))) &&
            SUCCEEDED(session_io::Send(session.Get(), "*idn?")) &&
            SUCCEEDED(session_io::ReadText(session.Get(), &answer));
  // What failed is not reported: a route that does not answer simply has no identity.
  com::TakeError(E_FAIL);
  return ok ? Trim(answer) : std::string();
}

// An atOnce of 0 is raised to 1, so that queued probes get a worker.
IdentityProber::IdentityProber(size_t atOnce) : atOnce_(std::max<size_t>(1, atOnce)) {}

IdentityProber::~IdentityProber() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  // The lock is released before joining because each worker takes it to leave. With stopping_ set
  // and the queue empty, each worker finishes its current probe and exits.
  for (Worker& w : workers_) w.thread.join();
}

void IdentityProber::Ask(const Probe& probe) {
  std::lock_guard lock(mutex_);
  for (const std::string& a : asked_)
    if (com::EqualsIgnoreAsciiCase(a, probe.address)) return;
  asked_.push_back(probe.address);
  queue_.push_back({probe, generation_});
  ReapLocked();
  // Workers live in a std::list, so the reference handed to the thread stays valid while other
  // workers are erased.
  if (running_ < atOnce_) {
    ++running_;
    Worker& w = workers_.emplace_back();
    // The worker takes the lock before it looks at itself, so it sees `thread` set.
    w.thread = std::thread([this, &w] { Work(&w); });
  }
}

void IdentityProber::Work(Worker* self) {
  CoInitialize(nullptr);
  for (;;) {
    Queued next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || stopping_) {
        --running_;
        self->done = true;
        break;
      }
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    const Probe& probe = next.probe;
    std::string identity;
    if (Clock::now() < probe.deadline &&
        (probe.port == 0 || TcpAccepts(probe.host, probe.port, probe.deadline)))
      identity = AskIdentity(probe.address, probe.deadline);
    std::lock_guard lock(mutex_);
    // An empty identity is recorded too, so that Answer reports the probe as over.
    if (next.generation == generation_) answers_.push_back({probe.address, identity});
  }
  CoUninitialize();
}

void IdentityProber::ReapLocked() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();  // it has nothing left to do but return
    it = workers_.erase(it);
  }
}

std::optional<std::string> IdentityProber::Answer(const std::string& address) const {
  std::lock_guard lock(mutex_);
  for (const ProbeAnswer& a : answers_)
    if (com::EqualsIgnoreAsciiCase(a.address, address)) return a.identity;
  return std::nullopt;
}

bool IdentityProber::Busy() const {
  std::lock_guard lock(mutex_);
  return running_ > 0 || !queue_.empty();
}

void IdentityProber::Reset() {
  std::lock_guard lock(mutex_);
  // Probes already running keep their old generation, so Work discards whatever they find.
  ++generation_;
  queue_.clear();
  asked_.clear();
  answers_.clear();
}

}  // namespace discovery
