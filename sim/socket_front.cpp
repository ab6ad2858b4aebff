/*
 * Serves Conversations over accepted TCP clients and one pty master. Start opens listeners or the
 * pty and prints their names on standard output. Each poll turn Prepare runs every open
 * conversation, closes clients whose input ended once their replies are out, erases closed
 * connections and registers the rest; Dispatch accepts clients, reads into conversations and
 * writes queued replies within Options::SendBudget. Close only marks a connection; it is freed in
 * the next Prepare, before polled_ is rebuilt, so Dispatch never sees a freed one.
 */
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

SocketFront::~SocketFront() {
  for (auto& c : connections_) {
    // Closed connections already had their descriptor closed.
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
  // The error is built before close so errno still describes the failed call.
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
  // Raw mode passes bytes unchanged, with no echo or line editing.
  cfmakeraw(&t);
  cfsetspeed(&t, B9600);
  tcsetattr(ptySlave_, TCSANOW, &t);
  // Non-blocking so reads and writes from the loop never stall.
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
  // A refused client still takes an id so the log can name it.
  int id = nextId_++;
  if (responder_.options().oneClient) {
    // The pty never counts as a client here.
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
  // The descriptor is non-blocking, so this stops once nothing is buffered.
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
    // Not closed yet: Prepare closes once the replies have gone out.
    c.eof = true;
    return;
  }
  // A dead pty line is still drained, but its bytes are ignored.
  if (c.dead) return;
  c.talk.Receive(std::string_view(buf, n));
}

void SocketFront::DropLine(Connection& c) {
  std::string what = "after " + std::to_string(c.sent) + " reply bytes (--drop-after-bytes)";
  if (c.isPty) {
    // The pty stays open, being the only line, but loses its input and queued replies.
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
  std::size_t budget = o.SendBudget(c.sent);
  // A budget of 0 means the drop limit was already reached.
  if (budget == 0) return DropLine(c);

  long n = WriteQueued(c.fd, c.talk.out(), budget);
  if (n == 0) return;
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    if (c.isPty) return;  // nobody reads the line just now; retry later
    return Close(c, std::string("write failed: ") + std::strerror(errno));
  }
  c.sent += n;
  // POLLOUT is withheld until nextByte; PollRound::Output wakes the loop then.
  if (o.trickle) c.nextByte = Clock::now() + std::chrono::microseconds(o.trickleUs);
  // Checked after counting, so the line drops as soon as the limit is reached, even inside a
  // reply.
  if (o.dropAfterBytes && c.sent >= *o.dropAfterBytes) DropLine(c);
}

void SocketFront::Prepare(PollRound* round) {
  for (auto& c : connections_) {
    // Run first so replies it produces count in the check below.
    if (!c->closed) c->talk.Process(round->now);
    // With a silent responder pending commands get no answer, so they do not hold the close.
    if (c->eof && (c->talk.pending() == 0 || responder_.silent()) && c->talk.out().empty())
      Close(*c, "by the client");
  }
  std::erase_if(connections_, [](const auto& c) { return c->closed; });

  polled_.Clear();
  for (int fd : listeners_) polled_.AddSocket(round, fd);
  for (auto& c : connections_) {
    // No POLLIN after end of input or while the conversation is full, so unread bytes wait in the
    // socket.
    short events = c->eof || c->talk.Full() ? 0 : POLLIN;
    events |= round->Output(!c->talk.out().empty(), responder_.options().trickle, c->nextByte);
    if (auto t = c->talk.Wake()) round->WakeAt(*t);
    polled_.AddConnection(round, c->fd, events, c.get());
  }
}

void SocketFront::Dispatch(std::span<const pollfd> fds) {
  polled_.Dispatch(
      fds, [&](int listener, int) { Accept(listener); },
      [&](Connection& c, short revents) {
        // A hang-up or error on TCP makes read report it; after end of input it means the client
        // is gone.
        if ((revents & POLLIN) || (!c.isPty && (revents & (POLLHUP | POLLERR)))) {
          if (c.eof) return Close(c, "connection lost");
          Receive(c);
        }
        // Receive may have closed the connection.
        if (!c.closed && (revents & POLLOUT)) Send(c);
      });
}

}  // namespace sim
