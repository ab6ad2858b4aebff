#include "socket_front.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sockets.h"

namespace sim {
namespace {

// Commands wait while this much reply is still unsent, so a client that sends but does
// not read cannot make the simulator queue without bound.
constexpr std::size_t kHighWater = 1 << 20;
// Likewise reading stops while this many commands wait, and TCP pushes back on the client.
constexpr std::size_t kMaxPending = 4096;

}  // namespace

SocketFront::~SocketFront() {
  for (auto& c : connections_) {
    if (!c->closed) close(c->fd);
  }
  for (int fd : listeners_) close(fd);
  if (ptySlave_ >= 0) close(ptySlave_);
}

void SocketFront::Start() {
  const Options& o = responder_.options();
  if (o.port) OpenTcp();
  if (o.pty) OpenPty();
}

void SocketFront::OpenTcp() {
  listeners_ = ListenOn(responder_.options().bind, *responder_.options().port, responder_.log());
  tcpPort_ = BoundPort(listeners_.front());
  responder_.log().Event("listening on TCP port " + std::to_string(tcpPort_));
  std::printf("port %d\n", tcpPort_);
  std::fflush(stdout);
}

void SocketFront::OpenPty() {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) throw SysError("cannot open a pseudo-terminal");
  auto fail = [&](const char* what) {
    auto e = SysError(what);
    close(master);
    return e;
  };
  if (grantpt(master) < 0 || unlockpt(master) < 0) throw fail("cannot unlock the pseudo-terminal");
  const char* name = ptsname(master);
  if (!name) throw fail("cannot name the pseudo-terminal");
  std::string path = name;
  ptySlave_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ptySlave_ < 0) throw fail("cannot open the pseudo-terminal's other side");
  termios t{};
  tcgetattr(ptySlave_, &t);
  cfmakeraw(&t);
  cfsetspeed(&t, B9600);
  tcsetattr(ptySlave_, TCSANOW, &t);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  auto c = std::make_unique<Connection>(responder_);
  c->fd = master;
  c->id = nextId_++;
  c->isPty = true;
  connections_.push_back(std::move(c));
  responder_.log().Event("listening on pty " + path);
  std::printf("pty %s\n", path.c_str());
  std::fflush(stdout);
}

void SocketFront::Accept(int listener) {
  std::string peer;
  int fd = AcceptClient(listener, &peer);
  if (fd < 0) return;  // the client gave up already, or no descriptors: try again later
  int id = nextId_++;
  if (responder_.options().oneClient) {
    bool busy = std::any_of(connections_.begin(), connections_.end(),
                            [](const auto& c) { return !c->isPty && !c->closed; });
    if (busy) {
      responder_.log().Event("refused connection " + std::to_string(id) + " from " + peer +
                             ": one client only");
      close(fd);
      return;
    }
  }
  auto c = std::make_unique<Connection>(responder_);
  c->fd = fd;
  c->id = id;
  connections_.push_back(std::move(c));
  responder_.log().Event("connection " + std::to_string(id) + " from " + peer);
}

void SocketFront::Close(Connection& c, const std::string& why) {
  if (c.closed) return;
  // Take what is still unread so that close() sends a clean end, not a reset.
  char sink[4096];
  while (read(c.fd, sink, sizeof sink) > 0) {
  }
  shutdown(c.fd, SHUT_RDWR);
  close(c.fd);
  c.closed = true;
  responder_.log().Event("connection " + std::to_string(c.id) + " closed: " + why);
}

void SocketFront::Receive(Connection& c) {
  char buf[65536];
  ssize_t n = read(c.fd, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    // A pty master reads EIO while no client holds the line; we hold it, so this is rare.
    if (c.isPty) return;
    if (n < 0) return Close(c, std::strerror(errno));
    c.eof = true;
    return;
  }
  if (c.dead) return;
  c.talk.Receive(std::string_view(buf, n));
}

void SocketFront::DropLine(Connection& c) {
  std::string what = "after " + std::to_string(c.sent) + " reply bytes (--drop-after-bytes)";
  if (c.isPty) {
    c.dead = true;
    c.talk.Clear();
    c.talk.DiscardReplies();
    responder_.log().Event("pty line dead " + what);
  } else {
    Close(c, "dropped " + what);
  }
}

void SocketFront::Send(Connection& c) {
  const Options& o = responder_.options();
  const auto& drop = o.dropAfterBytes;
  std::size_t budget = o.trickle ? 1 : SIZE_MAX;
  if (drop) budget = std::min<std::uint64_t>(budget, *drop - std::min(*drop, c.sent));
  if (budget == 0) return DropLine(c);

  long n = WriteQueued(c.fd, c.talk.out(), budget);
  if (n == 0) return;
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    if (c.isPty) return;  // nobody reads the line just now; retry later
    return Close(c, std::string("write failed: ") + std::strerror(errno));
  }
  c.sent += n;
  if (o.trickle) c.nextByte = Clock::now() + std::chrono::microseconds(o.trickleUs);
  if (drop && c.sent >= *drop) DropLine(c);
}

void SocketFront::Prepare(Clock::time_point now, std::vector<pollfd>& fds,
                          std::optional<Clock::time_point>& wake) {
  const bool silent = responder_.silent();
  for (auto& c : connections_) {
    if (!c->closed) c->talk.Process(now, kHighWater);
    if (c->eof && (c->talk.pending() == 0 || responder_.silent()) && c->talk.out().empty())
      Close(*c, "by the client");
  }
  std::erase_if(connections_, [](const auto& c) { return c->closed; });

  auto wakeAt = [&](Clock::time_point t) { wake = wake ? std::min(*wake, t) : t; };
  polled_.clear();
  for (int fd : listeners_) {
    fds.push_back({fd, POLLIN, 0});
    polled_.push_back(nullptr);
  }
  for (auto& c : connections_) {
    short events = c->eof || c->talk.pending() >= kMaxPending ? 0 : POLLIN;
    if (!c->talk.out().empty()) {
      if (responder_.options().trickle && now < c->nextByte) {
        wakeAt(c->nextByte);
      } else {
        events |= POLLOUT;
      }
    }
    if (!silent)
      if (auto t = c->talk.Wake(kHighWater)) wakeAt(*t);
    fds.push_back({c->fd, events, 0});
    polled_.push_back(c.get());
  }
}

void SocketFront::Dispatch(std::span<const pollfd> fds) {
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const pollfd& p = fds[i];
    if (!p.revents) continue;
    Connection* c = polled_[i];
    if (!c) {
      Accept(p.fd);
      continue;
    }
    if (c->closed) continue;
    if ((p.revents & POLLIN) || (!c->isPty && (p.revents & (POLLHUP | POLLERR)))) {
      if (c->eof) {
        Close(*c, "connection lost");
        continue;
      }
      Receive(*c);
    }
    if (!c->closed && (p.revents & POLLOUT)) Send(*c);
  }
}

}  // namespace sim
