#include "discovery/lan_finder.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "discovery/dns_message.h"

namespace discovery {
namespace {

// One look at the sockets waits at most this long, so a step stays short.
constexpr int kPollMs = 5;
// Datagrams read from one socket in one step; a flood past this waits, or the kernel drops it.
constexpr int kReadsPerStep = 512;
// Room for a burst: a flooding host may send megabytes at once, and a reply behind them is
// lost when the buffer is full. Beyond the system's limit only where we may (root).
constexpr int kReceiveBuffer = 8 << 20;

}  // namespace

LanFinder::LanFinder(LanOptions options, std::shared_ptr<IdentityProber> prober)
    : options_(options), prober_(std::move(prober)), limiter_(options.repliesPerSecond) {}

LanFinder::~LanFinder() { CloseSockets(); }

void LanFinder::CloseSockets() {
  for (int fd : fds_) close(fd);
  fds_.clear();
}

void LanFinder::Listen(int fd) {
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
  fds_.push_back(fd);
}

void LanFinder::Start() {
  CloseSockets();
  routes_.clear();
  limiter_.Clear();
  // Each LAN finder of a search starts before any of them asks (Search::Start), so the
  // shared prober is cleared for the new search whichever starts first.
  prober_->Reset();
  began_ = Clock::now();
  listenEnd_ = began_ + std::chrono::milliseconds(std::max(0, options_.timeoutMs));
  end_ = listenEnd_ + kIdentityGrace;
  active_ = Open(began_);
  if (!active_) CloseSockets();
}

void LanFinder::Offer(const LanRoute& route) {
  for (const Listed& l : routes_)
    if (l.route.address == route.address) return;
  routes_.push_back({route, false, false});
  prober_->Ask({route.address, route.host, route.port, end_});
}

bool LanFinder::Step(std::vector<Found>* found) {
  if (!active_) return false;
  Clock::time_point now = Clock::now();
  if (now < listenEnd_ && !fds_.empty()) {
    std::vector<pollfd> polls;
    for (int fd : fds_) polls.push_back({fd, POLLIN, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(listenEnd_ - now).count();
    int wait = static_cast<int>(std::clamp<long long>(left, 0, kPollMs));
    if (poll(polls.data(), polls.size(), wait) > 0) {
      std::array<uint8_t, dns::kMaxMessageBytes + 1> buffer;
      for (const pollfd& p : polls) {
        if (!(p.revents & POLLIN)) continue;
        for (int i = 0; i < kReadsPerStep; ++i) {
          sockaddr_in from{};
          socklen_t len = sizeof from;
          ssize_t n = recvfrom(p.fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &len);
          if (n < 0) break;
          // A datagram larger than any reply we take is dropped unread.
          if (static_cast<size_t>(n) > dns::kMaxMessageBytes || from.sin_family != AF_INET)
            continue;
          uint32_t sender = ntohl(from.sin_addr.s_addr);
          if (limiter_.Take(sender, Clock::now())) Receive(p.fd, buffer.data(), n, sender);
        }
      }
    }
    Tick(Clock::now());
  } else {
    CloseSockets();
    // Waiting only for identities: no need to spin.
    if (now < end_ && prober_->Busy()) usleep(kPollMs * 1000);
  }

  bool waiting = false;
  for (Listed& l : routes_) {
    if (!l.answered) {
      if (std::optional<std::string> identity = prober_->Answer(l.route.address)) {
        l.answered = true;
        found->push_back({l.route.address, l.route.foundAs, *identity});
        l.shown = true;
        continue;
      }
      waiting = true;
    }
    if (!l.shown) {
      l.shown = true;
      found->push_back({l.route.address, l.route.foundAs, ""});
    }
  }
  now = Clock::now();
  if (now >= end_ || (now >= listenEnd_ && !waiting)) {
    active_ = false;
    CloseSockets();
  }
  return active_;
}

int LanFinder::StepsDone() const {
  if (!active_) return StepsKnown();
  auto total = std::chrono::duration<double>(end_ - began_).count();
  auto done = std::chrono::duration<double>(Clock::now() - began_).count();
  return total <= 0 ? StepsKnown() : std::min(StepsKnown(), int(done / total * StepsKnown()));
}

std::vector<std::unique_ptr<Finder>> MakeLanFinders(LanOptions options) {
  auto prober = std::make_shared<IdentityProber>();
  std::vector<std::unique_ptr<Finder>> finders;
  finders.push_back(MakeVxi11Finder(options, prober));
  finders.push_back(MakeMdnsFinder(options, prober));
  return finders;
}

}  // namespace discovery
