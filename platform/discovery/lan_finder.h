// What the LAN finders share: a search that listens on its sockets until its time is up,
// takes at most so many replies a second from each sender, lists each route as soon as it
// is known and again with its identity, and ends at the latest a short grace after its
// time, however many hosts answer or stay silent.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "discovery/finder.h"
#include "discovery/identity_prober.h"
#include "discovery/mdns_services.h"
#include "discovery/reply_limiter.h"

namespace discovery {

struct LanOptions {
  int timeoutMs = 2000;        // how long the search listens
  int repliesPerSecond = 100;  // taken from each sender
};

// How long after its time a search still waits for identities: they come within
// milliseconds from an instrument on the LAN.
inline constexpr auto kIdentityGrace = std::chrono::milliseconds(150);

class LanFinder : public Finder {
 public:
  LanFinder(LanOptions options, std::shared_ptr<IdentityProber> prober);
  ~LanFinder() override;

  void Start() override;
  bool Step(std::vector<Found>* found) override;
  int StepsDone() const override;
  int StepsKnown() const override { return 1000; }

 protected:
  // Opens the sockets and sends the first requests; false when there is nothing to search
  // (no interface): the search then ends at once.
  virtual bool Open(Clock::time_point now) = 0;
  // A datagram taken from `sender` (IPv4, host order) on `fd`.
  virtual void Receive(int fd, const uint8_t* data, size_t size, uint32_t sender) = 0;
  // Called each step while listening, for repeated and follow-up requests.
  virtual void Tick(Clock::time_point now) = 0;

  // A socket to listen on; the base closes it when the search ends.
  void Listen(int fd);
  // A route found; listed at once, its identity asked.
  void Offer(const LanRoute& route);
  Clock::time_point Began() const { return began_; }
  Clock::time_point ListenEnd() const { return listenEnd_; }

 private:
  void CloseSockets();

  LanOptions options_;
  std::shared_ptr<IdentityProber> prober_;
  ReplyLimiter limiter_;
  std::vector<int> fds_;
  struct Listed {
    LanRoute route;
    bool shown = false, answered = false;
  };
  std::vector<Listed> routes_;
  bool active_ = false;
  Clock::time_point began_, listenEnd_, end_;
};

// The finders of instruments on the LAN, sharing one prober of identities: VXI-11 by
// broadcast, and multicast DNS.
std::unique_ptr<Finder> MakeVxi11Finder(LanOptions options, std::shared_ptr<IdentityProber> prober);
std::unique_ptr<Finder> MakeMdnsFinder(LanOptions options, std::shared_ptr<IdentityProber> prober);
std::vector<std::unique_ptr<Finder>> MakeLanFinders(LanOptions options);

}  // namespace discovery
