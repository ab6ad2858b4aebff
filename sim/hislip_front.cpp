/*
 * Serves HiSLIP over TCP: an Initialize turns a connection into a session's synchronous channel,
 * and an AsyncInitialize naming that session joins a second connection as its asynchronous one.
 * Parse cuts each channel's bytes into messages, and Handle routes them by channel kind. Completed
 * commands wait on the session until Advance hands them one at a time to the session's
 * Conversation, which records which message id each reply answers. FrameNext wraps those replies
 * into Data and DataEnd frames no larger than the client accepts. Prepare and Dispatch run all of
 * this once per poll round.
 */
#include "hislip_front.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ascii.h"
#include "instrument_io/hislip_message.h"
#include "sockets.h"

namespace sim {
namespace {

using namespace hislip;

// Messages other than data carry a few bytes at most.
constexpr std::uint64_t kMaxControlPayload = 4096;
// A message of Data without its DataEND is cut off beyond this.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr std::uint16_t kVendor = 'Q' << 8 | 'S';
constexpr std::uint8_t kMessageAvailable = 0x10;  // status byte bit MAV

// Eight upper-case hex digits: 26 gives "0000001A".
std::string Id(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", id);
  return text;
}

// Printable ASCII passes through unchanged and every other byte becomes \xNN; a line feed becomes
// \x0A.
std::string Printable(const std::string& s) {
  std::string r;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      r += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      r += hex;
    }
  }
  return r;
}

}  // namespace

// Channels already closed are skipped, so no descriptor is closed twice.
HislipFront::~HislipFront() {
  for (auto& c : channels_)
    if (!c->closed) close(c->fd);
  for (int fd : listeners_) close(fd);
}

void HislipFront::Event(const std::string& text) { responder_.log().Event("hislip " + text); }

void HislipFront::Start() {
  const Options& o = responder_.options();
  listeners_ = ListenOn(o.bind, *o.hislipPort, responder_.log());
  port_ = BoundPort(listeners_.front());
  Event("listening on TCP port " + std::to_string(port_) + ", messages up to " +
        std::to_string(o.hislipMaxMessage) + " bytes");
  std::printf("hislip %d\n", port_);
  std::fflush(stdout);
}

void HislipFront::Accept(int listener) {
  std::string peer;
  int fd = AcceptClient(listener, &peer);
  if (fd < 0) return;
  auto c = std::make_unique<Channel>();
  c->fd = fd;
  c->id = nextChannel_++;
  Event("connection " + std::to_string(c->id) + " from " + peer);
  channels_.push_back(std::move(c));
}

// Closing a channel ends its session, and ending a session closes both of its channels; the closed
// and ended flags stop this from going round again.
void HislipFront::Close(Channel& c, const std::string& why) {
  if (c.closed) return;
  char sink[4096];
  while (read(c.fd, sink, sizeof sink) > 0) {
  }
  shutdown(c.fd, SHUT_RDWR);
  close(c.fd);
  c.closed = true;
  Event("connection " + std::to_string(c.id) + " closed: " + why);
  if (c.session) End(*c.session, why);
}

void HislipFront::End(Session& s, const std::string& why) {
  if (s.ended) return;
  s.ended = true;
  Event("session " + std::to_string(s.id) + " ended: " + why);
  s.talk.Clear();
  if (s.sync) Close(*s.sync, "its session ended");
  if (s.async) Close(*s.async, "its session ended");
}

// Header and payload go into one Reply, so they are queued and sent together.
void HislipFront::Queue(Channel& c, std::uint8_t type, std::uint8_t control,
                        std::uint32_t parameter, const std::string& payload) {
  Reply r;
  r.head.resize(kHeaderSize);
  Encode({type, control, parameter, payload.size()},
         reinterpret_cast<std::uint8_t*>(r.head.data()));
  r.head += payload;
  c.out.Push(std::move(r));
}

// closing stops reading and parsing; Send closes the channel once everything queued, the
// FatalError included, has gone out.
void HislipFront::Fatal(Channel& c, std::uint8_t code, const std::string& text) {
  Event("FatalError to connection " + std::to_string(c.id) + " (" + FatalText(code) + "): " + text);
  Queue(c, kFatalError, code, 0, text);
  c.closing = true;
}

// EAGAIN or EINTR means try later, and 0 means the client closed. Bytes that arrive after a
// FatalError are read but dropped.
void HislipFront::Receive(Channel& c) {
  char buf[65536];
  ssize_t n = read(c.fd, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) return Close(c, n == 0 ? "by the client" : std::strerror(errno));
  if (c.closing) return;
  c.in.append(buf, static_cast<std::size_t>(n));
  Parse(c);
}

void HislipFront::Parse(Channel& c) {
  const std::uint64_t max = responder_.options().hislipMaxMessage;
  std::size_t at = 0;
  while (!c.closing && !c.closed) {
    if (c.skip > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(c.skip, c.in.size() - at));
      at += n;
      c.skip -= n;
      if (c.skip > 0) break;
    }
    if (c.in.size() - at < kHeaderSize) break;
    std::optional<Header> h = Decode(reinterpret_cast<const std::uint8_t*>(c.in.data() + at));
    if (!h) {
      Fatal(c, kFatalBadHeader, "a message header must begin with \"HS\"");
      break;
    }
    const bool data = h->type == kData || h->type == kDataEnd;
    // The server's maximum counts the header, so the payload may be at most max less the header.
    // An oversized data message gets a non-fatal Error, its payload is skipped, and the channel
    // stays open.
    if (data && h->length > max - kHeaderSize) {
      Event("message of " + std::to_string(h->length) + " bytes refused");
      Queue(c, kError, kErrorTooLarge, 0,
            "messages of at most " + std::to_string(max) + " bytes, header included");
      at += kHeaderSize;
      c.skip = h->length;
      continue;
    }
    // A control message with a larger payload is fatal, so the buffer never has to hold one.
    if (!data && h->length > kMaxControlPayload) {
      Fatal(c, kFatalBadHeader,
            TypeName(h->type) + " with a payload of " + std::to_string(h->length) + " bytes");
      break;
    }
    // A message is handled only once its whole payload has arrived.
    if (c.in.size() - at < kHeaderSize + h->length) break;
    std::string payload = c.in.substr(at + kHeaderSize, h->length);
    at += kHeaderSize + h->length;
    Handle(c, h->type, h->control, h->parameter, std::move(payload));
  }
  c.in.erase(0, std::min(at, c.in.size()));
}

// Messages on a connection without a session go to Unassigned, and messages on the asynchronous
// channel go to OnAsync. The synchronous channel is served only once its asynchronous partner
// exists.
void HislipFront::Handle(Channel& c, std::uint8_t type, std::uint8_t control,
                         std::uint32_t parameter, std::string payload) {
  if (!c.session) return Unassigned(c, type, parameter, payload);
  Session& s = *c.session;
  if (c.isAsync) return OnAsync(s, type, control, payload);
  if (!s.async) {
    return Fatal(c, kFatalNoChannels,
                 TypeName(type) + " before the asynchronous channel was set up");
  }
  if (type == kData || type == kDataEnd || type == kTrigger)
    Event(TypeName(type) + " " + Id(parameter) + " " + std::to_string(payload.size()) + " bytes" +
          (control & kRmtDelivered ? ", RMT delivered" : ""));
  OnSync(s, type, parameter, std::move(payload));
}

void HislipFront::Unassigned(Channel& c, std::uint8_t type, std::uint32_t parameter,
                             const std::string& payload) {
  if (type == kInitialize) {
    // The sub-address is compared without regard to case.
    const std::string device = Lower(payload);
    const int major = parameter >> 24, minor = (parameter >> 16) & 0xFF;
    std::string vendor{static_cast<char>(parameter >> 8), static_cast<char>(parameter)};
    Event("Initialize from connection " + std::to_string(c.id) + ": version " +
          std::to_string(major) + "." + std::to_string(minor) + ", vendor \"" + Printable(vendor) +
          "\", sub-address \"" + Printable(payload) + "\"");
    if (device != "hislip0")
      return Fatal(c, kFatalBadInitialization,
                   "no device \"" + Printable(payload) + "\" here; this instrument is hislip0");
    // With the one-client option, any session not yet ended refuses a new Initialize.
    bool busy =
        std::any_of(sessions_.begin(), sessions_.end(), [](const auto& s) { return !s->ended; });
    if (responder_.options().oneClient && busy)
      return Fatal(c, kFatalTooManyClients, "one client at a time");
    auto s = std::make_unique<Session>(responder_);
    s->id = nextSession_++;
    s->sync = &c;
    c.session = s.get();
    Event("session " + std::to_string(s->id) + " on connection " + std::to_string(c.id) +
          ", synchronized mode");
    // The response carries the protocol version in the upper 16 bits and the session id in the
    // lower.
    Queue(c, kInitializeResponse, 0, std::uint32_t{kVersion} << 16 | s->id);
    sessions_.push_back(std::move(s));
    return;
  }
  if (type == kAsyncInitialize) {
    // Only the low 16 bits name the session, and a session accepts only one asynchronous channel.
    const int id = parameter & 0xFFFF;
    Event("AsyncInitialize from connection " + std::to_string(c.id) + " for session " +
          std::to_string(id));
    for (auto& s : sessions_) {
      if (s->id != id || s->ended || s->async) continue;
      s->async = &c;
      c.session = s.get();
      c.isAsync = true;
      Queue(c, kAsyncInitializeResponse, 0, kVendor);
      return;
    }
    return Fatal(c, kFatalBadInitialization,
                 "no session " + std::to_string(id) + " awaits its asynchronous channel");
  }
  Fatal(c, kFatalBadInitialization, TypeName(type) + " before Initialize or AsyncInitialize");
}

void HislipFront::OnSync(Session& s, std::uint8_t type, std::uint32_t parameter,
                         std::string payload) {
  Channel& c = *s.sync;
  switch (type) {
    case kData:
      s.partial += payload;
      if (s.partial.size() > kMaxMessage) {
        Event("message longer than " + std::to_string(kMaxMessage) + " bytes discarded");
        s.partial.clear();
      }
      return;
    case kDataEnd:
      // The DataEnd's parameter becomes the message id, which later reply frames for this command
      // carry.
      s.waiting.push_back({parameter, std::move(s.partial) + payload});
      s.partial.clear();
      return;
    // A Trigger is taken without an answer.
    case kTrigger:
      return;
    case kDeviceClearComplete:
      Event("DeviceClearComplete: synchronized mode");
      return Queue(c, kDeviceClearAcknowledge, 0, 0);
    default:
      Event(TypeName(type) + " is not served on the synchronous channel");
      return Queue(c, kError, kErrorUnknownType, 0,
                   TypeName(type) + " is not served on the synchronous channel");
  }
}

// owners and owned are reset along with the conversation's output, so owned still matches the
// conversation's output size, both zero.
void HislipFront::DeviceClear(Session& s) {
  Event("AsyncDeviceClear: session " + std::to_string(s.id) +
        " drops its waiting commands and replies");
  s.talk.Clear();
  s.partial.clear();
  s.waiting.clear();
  s.owners.clear();
  s.owned = 0;
  // A message already under way on the synchronous channel is finished; nothing follows it.
}

void HislipFront::OnAsync(Session& s, std::uint8_t type, std::uint8_t control,
                          const std::string& payload) {
  Channel& c = *s.async;
  switch (type) {
    case kAsyncMaximumMessageSize: {
      if (payload.size() != 8)
        return Fatal(c, kFatalBadHeader, "AsyncMaximumMessageSize without its 8-byte size");
      // The client's size is raised to at least one byte more than a header, so FrameNext always
      // has room for at least one payload byte.
      s.clientMax = std::max<std::uint64_t>(
          GetU64(reinterpret_cast<const std::uint8_t*>(payload.data())), kHeaderSize + 1);
      const std::uint64_t max = responder_.options().hislipMaxMessage;
      Event("AsyncMaximumMessageSize: the client takes " + std::to_string(s.clientMax) +
            " bytes, the server " + std::to_string(max));
      std::uint8_t size[8];
      PutU64(max, size);
      return Queue(c, kAsyncMaximumMessageSizeResponse, 0, 0,
                   std::string(reinterpret_cast<const char*>(size), 8));
    }
    case kAsyncDeviceClear:
      DeviceClear(s);
      return Queue(c, kAsyncDeviceClearAcknowledge, 0, 0);
    case kAsyncStatusQuery: {
      // MAV is set while replies wait in the conversation or are still unsent on the synchronous
      // channel.
      bool available = !s.talk.out().empty() || !s.sync->out.empty();
      return Queue(c, kAsyncStatusResponse, available ? kMessageAvailable : 0, 0);
    }
    case kAsyncLock:
      Event(std::string("AsyncLock ") + (control ? "request" : "release") + ": granted");
      // Every lock request and release is granted.
      return Queue(c, kAsyncLockResponse, 1, 0);
    case kAsyncLockInfo:
      return Queue(c, kAsyncLockInfoResponse, 0, 0);
    case kAsyncRemoteLocalControl:
      return Queue(c, kAsyncRemoteLocalResponse, 0, 0);
    default:
      Event(TypeName(type) + " is not served on the asynchronous channel");
      return Queue(c, kError, kErrorUnknownType, 0,
                   TypeName(type) + " is not served on the asynchronous channel");
  }
}

// A new message goes to the conversation only when it has no pending commands, so every reply
// queued afterwards belongs to s.current. For example, message 5 producing 30 bytes adds the owner
// entry {5, 30} and raises owned by 30.
void HislipFront::Advance(Session& s, Clock::time_point now) {
  for (;;) {
    s.talk.Process(now);
    // What the conversation queued since it last ran answers the message it was given.
    if (std::size_t added = s.talk.out().size() - s.owned; added > 0) {
      s.owners.push_back({s.current, added});
      s.owned += added;
    }
    if (s.talk.pending() > 0 || s.waiting.empty()) return;
    Message m = std::move(s.waiting.front());
    s.waiting.pop_front();
    s.current = m.id;
    s.talk.Receive(m.bytes);
    s.talk.EndMessage();
  }
}

// A frame is built only when the synchronous channel has nothing left to send, so one frame is
// queued at a time. Its room is the client's maximum less the header, capped at 1 GiB.
void HislipFront::FrameNext(Session& s) {
  if (s.ended || s.sync->closing || !s.sync->out.empty() || s.owners.empty()) return;
  auto& [id, bytes] = s.owners.front();
  const std::size_t room = static_cast<std::size_t>(
      std::min<std::uint64_t>(s.clientMax - kHeaderSize, std::uint64_t{1} << 30));
  OutQueue payload;
  // At most min(bytes, room) bytes move; the frame becomes DataEnd when the move reports a message
  // end, and Data otherwise.
  OutQueue::Moved moved = s.talk.out().MoveFront(payload, std::min(bytes, room));
  const std::uint32_t owner = id;
  bytes -= moved.bytes;
  s.owned -= moved.bytes;
  // An owner entry is dropped once all of its bytes have been framed.
  if (bytes == 0) s.owners.pop_front();
  const std::uint8_t type = moved.messageEnd ? kDataEnd : kData;
  Event(TypeName(type) + " " + Id(owner) + " " + std::to_string(moved.bytes) + " bytes sent");
  Reply header;
  header.head.resize(kHeaderSize);
  Encode({type, 0, owner, moved.bytes}, reinterpret_cast<std::uint8_t*>(header.head.data()));
  // The header is queued before its payload is moved across.
  s.sync->out.Push(std::move(header));
  while (!payload.empty()) payload.MoveFront(s.sync->out, SIZE_MAX);
}

// Makes up to 64 writes per call, and on the synchronous channel FrameNext refills the queue
// before each one. A zero budget from SendBudget ends the session. In trickle mode a single write
// sets nextByte and returns, and Prepare then waits for that time.
void HislipFront::Send(Channel& c) {
  const Options& o = responder_.options();
  Session* s = c.session && !c.isAsync ? c.session : nullptr;
  for (int round = 0; round < 64 && !c.closed; ++round) {
    if (s) FrameNext(*s);
    std::size_t budget = s ? o.SendBudget(s->sent) : SIZE_MAX;
    if (budget == 0)
      return End(*s, "dropped after " + std::to_string(s->sent) + " bytes (--drop-after-bytes)");
    iovec iov[48];
    std::size_t planned = 0;
    int count = c.out.Gather(iov, 48, budget, &planned);
    if (count == 0) break;
    ssize_t n = writev(c.fd, iov, count);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      return Close(c, std::string("write failed: ") + std::strerror(errno));
    }
    c.out.Advance(static_cast<std::size_t>(n));
    if (s) {
      s->sent += static_cast<std::uint64_t>(n);
      if (o.trickle) {
        s->nextByte = Clock::now() + std::chrono::microseconds(o.trickleUs);
        return;
      }
    }
    // A short write means the socket is full; sending resumes at the next POLLOUT.
    if (static_cast<std::size_t>(n) < planned) return;
  }
  // A channel marked closing is closed once everything queued on it has been sent.
  if (c.closing && c.out.empty()) Close(c, "after a FatalError");
}

// Sessions still waiting for their asynchronous channel do not advance. Ending a session closes
// its channels and closing a channel ends its session, so both ends of each pointer are erased in
// the same pass.
void HislipFront::Prepare(PollRound* round) {
  for (auto& s : sessions_) {
    if (s->ended || !s->async) continue;
    Advance(*s, round->now);
    FrameNext(*s);
  }
  std::erase_if(channels_, [](const auto& c) { return c->closed; });
  std::erase_if(sessions_, [](const auto& s) { return s->ended; });

  polled_.Clear();
  for (int fd : listeners_) polled_.AddSocket(round, fd);
  const bool trickle = responder_.options().trickle;
  for (auto& c : channels_) {
    // Only the synchronous channel carries the conversation; the other waits for nothing.
    Session* s = c->isAsync ? nullptr : c->session;
    // Reading stops while the conversation or the waiting queue is full, and TCP then pushes back
    // on the client.
    bool full = s && (s->talk.Full() || s->waiting.size() >= Conversation::kMaxPending);
    short events = c->closing || full ? 0 : POLLIN;
    if (s) {
      events |= round->Output(!c->out.empty(), trickle, s->nextByte);
      // A delayed command also sets the time the loop must wake.
      if (auto t = s->talk.Wake()) round->WakeAt(*t);
    } else if (!c->out.empty()) {
      events |= POLLOUT;
    }
    polled_.AddConnection(round, c->fd, events, c.get());
  }
}

void HislipFront::Dispatch(std::span<const pollfd> fds) {
  polled_.Dispatch(
      fds, [&](int listener, int) { Accept(listener); },
      [&](Channel& c, short revents) {
        // Hang-ups and errors go to Receive too, whose read detects them and closes the channel;
        // Send runs only if the channel is still open.
        if (revents & (POLLIN | POLLHUP | POLLERR)) Receive(c);
        if (!c.closed && (revents & POLLOUT)) Send(c);
      });
}

}  // namespace sim
