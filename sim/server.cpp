#include "server.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hislip_front.h"
#include "socket_front.h"
#include "sockets.h"
#include "mdns_front.h"
#include "vxi11_front.h"

namespace sim {

Server::Server(const Options& options, Instrument& instrument, Transcript& log)
    : options_(options), log_(log), responder_(options, instrument, log) {}

void Server::Start() {
  if (options_.port || options_.pty) fronts_.push_back(std::make_unique<SocketFront>(responder_));
  if (options_.vxi11_port) fronts_.push_back(std::make_unique<Vxi11Front>(responder_));
  if (options_.hislip_port) fronts_.push_back(std::make_unique<HislipFront>(responder_));
  for (auto& f : fronts_) f->Start();
  if (!options_.mdns_name.empty()) fronts_.emplace_back(MakeMdnsFront(options_))->Start();
}

void Server::Run(const volatile std::sig_atomic_t* stop, const sigset_t& wait_mask) {
  std::vector<pollfd> fds;
  std::vector<std::size_t> starts;
  std::string reason = "signal";
  while (!*stop) {
    Clock::time_point now = Clock::now();
    fds.clear();
    starts.clear();
    std::optional<Clock::time_point> wake;
    if (options_.exit_on_eof) fds.push_back({STDIN_FILENO, POLLIN, 0});
    for (auto& f : fronts_) {
      starts.push_back(fds.size());
      f->Prepare(now, fds, wake);
    }
    starts.push_back(fds.size());

    timespec ts{};
    if (wake) {
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - now).count();
      ns = std::max<long long>(ns, 0);
      ts.tv_sec = ns / 1000000000;
      ts.tv_nsec = ns % 1000000000;
    }
    int rc = ppoll(fds.data(), fds.size(), wake ? &ts : nullptr, &wait_mask);
    if (rc < 0) {
      if (errno == EINTR) continue;
      throw SysError("poll failed");
    }
    for (std::size_t i = 0; i < fronts_.size(); ++i) {
      fronts_[i]->Dispatch(
          std::span<const pollfd>(fds).subspan(starts[i], starts[i + 1] - starts[i]));
    }
    if (options_.exit_on_eof && fds[0].revents) {
      char sink[4096];
      ssize_t n = read(STDIN_FILENO, sink, sizeof sink);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        reason = "standard input closed";
        break;
      }
    }
  }
  log_.Event("exit: " + reason);
}

}  // namespace sim
