/*
 * Opens front ends as the options ask and drives them from one ppoll loop. Each turn every front
 * end's Prepare appends its descriptors to a shared PollRound and may ask to wake by a time; ppoll
 * waits with the caller's signal mask; then each front end's Dispatch gets only its own slice of
 * the results. starts records where each slice begins.
 */
#include "server.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "hislip_front.h"
#include "mdns_front.h"
#include "socket_front.h"
#include "sockets.h"
#include "vxi11_front.h"

namespace sim {

Server::Server(const Options& options, Instrument& instrument, Transcript& log)
    : options_(options), log_(log), responder_(options, instrument, log) {}

namespace {

// Starts a front end and keeps it.
template <typename Front>
Front& Open(std::vector<std::unique_ptr<FrontEnd>>& fronts, Responder& responder) {
  auto front = std::make_unique<Front>(responder);
  Front& opened = *front;
  fronts.push_back(std::move(front));
  opened.Start();
  return opened;
}

}  // namespace

void Server::Start() {
  // What --mdns announces: each protocol at the port its front end ended up with.
  std::vector<MdnsService> served;
  // The socket front also serves a pty alone; it is announced only when it got a TCP port.
  if (options_.port || options_.pty) {
    auto& socket = Open<SocketFront>(fronts_, responder_);
    if (socket.tcpPort()) served.push_back({"_scpi-raw._tcp", socket.tcpPort()});
  }
  if (options_.vxi11Port)
    served.push_back({"_vxi-11._tcp", Open<Vxi11Front>(fronts_, responder_).portmapPort()});
  if (options_.hislipPort)
    served.push_back({"_hislip._tcp", Open<HislipFront>(fronts_, responder_).port()});
  // The mDNS front opens last so served holds the ports the others really got.
  if (!options_.mdnsName.empty())
    fronts_.emplace_back(MakeMdnsFront(options_, std::move(served)))->Start();
}

void Server::Run(const volatile std::sig_atomic_t* stop, const sigset_t& waitMask) {
  PollRound round;
  std::vector<std::size_t> starts;
  std::string reason = "signal";
  while (!*stop) {
    round.now = Clock::now();
    round.fds.clear();
    round.wake.reset();
    starts.clear();
    if (options_.exitOnEof) round.fds.push_back({STDIN_FILENO, POLLIN, 0});
    for (auto& f : fronts_) {
      // starts gets one more entry than fronts_, so starts[i + 1] - starts[i] is front i's count.
      starts.push_back(round.fds.size());
      f->Prepare(&round);
    }
    starts.push_back(round.fds.size());

    timespec ts{};
    if (round.wake) {
      auto ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(*round.wake - round.now).count();
      // An overdue wake polls without waiting; with no wake, ppoll waits indefinitely.
      ns = std::max<long long>(ns, 0);
      ts.tv_sec = ns / 1000000000;
      ts.tv_nsec = ns % 1000000000;
    }
    int rc = ppoll(round.fds.data(), round.fds.size(), round.wake ? &ts : nullptr, &waitMask);
    if (rc < 0) {
      if (errno == EINTR) continue;
      throw SysError("poll failed");
    }
    for (std::size_t i = 0; i < fronts_.size(); ++i) {
      fronts_[i]->Dispatch(
          std::span<const pollfd>(round.fds).subspan(starts[i], starts[i + 1] - starts[i]));
    }
    if (options_.exitOnEof && round.fds[0].revents) {
      char sink[4096];
      ssize_t n = read(STDIN_FILENO, sink, sizeof sink);
      // End of input or a hard read error ends the loop; EAGAIN and EINTR do not.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        reason = "standard input closed";
        break;
      }
    }
  }
  log_.Event("exit: " + reason);
}

}  // namespace sim
