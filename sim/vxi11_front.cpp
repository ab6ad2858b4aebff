/*
 * Serves the VXI-11 core channel over TCP and feeds both TCP and UDP portmapper calls into the
 * same RPC dispatch. Start opens the core listeners and the portmapper, Prepare readies each
 * round's poll set, and Dispatch handles what poll reports. Bytes read from a connection are
 * assembled into RPC records and passed to Call, which routes them to Portmap or Core; each reply
 * is framed as one record and queued on the connection's output. A device_read is kept as the
 * connection's WaitingRead and answered by ServeRead once data or its deadline arrives. Links live
 * in links_, each tied to the connection that created it, and closing that connection drops them.
 */
#include "vxi11_front.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "oncrpc/portmap.h"
#include "oncrpc/rpc_message.h"
#include "oncrpc/vxi11.h"
#include "sockets.h"

namespace sim {
namespace {

namespace vxi = oncrpc::vxi11;

// Room for a call's header and arguments beyond the data of a device_write.
constexpr std::size_t kCallRoom = 64 * 1024;

// Gives the log suffix " END" when the END flag is set, and nothing otherwise.
std::string Flags(std::uint32_t flags) { return (flags & vxi::kEndFlag) ? " END" : ""; }

// Builds a successful RPC reply whose only result is a VXI-11 error code. That is the whole reply
// of device_clear and destroy_link, and also a waiting read's reply once its link is gone.
std::vector<std::uint8_t> ErrorReply(std::uint32_t xid, std::uint32_t error) {
  oncrpc::XdrWriter w;
  oncrpc::WriteAcceptedReply(w, xid, oncrpc::kSuccess);
  vxi::WriteError(w, error);
  return std::move(w.bytes());
}

}  // namespace

// Connections already closed by Close have given up their descriptor, so only open ones are closed
// here; every listener and datagram socket is closed as well.
Vxi11Front::~Vxi11Front() {
  for (auto& c : connections_)
    if (!c->closed) close(c->fd);
  for (auto& [fd, kind] : sockets_) close(fd);
}

// The core port is read back from the first socket after listening, and the portmapper then opens
// on the same addresses. The "vxi11 PORT" line is flushed at once so a process reading stdout can
// see it without waiting for a buffer to fill. This code dereferences vxi11Port, so it must hold a
// value.
void Vxi11Front::Start() {
  const Options& o = responder_.options();
  Transcript& log = responder_.log();
  std::vector<int> core = ListenOn(o.bind, *o.vxi11Port, log);
  corePort_ = BoundPort(core.front());
  for (int fd : core) sockets_.push_back({fd, Socket::kCore});
  OpenPortmapper(core);
  log.Event("VXI-11 core channel on TCP port " + std::to_string(corePort_));
  std::printf("vxi11 %d\n", corePort_);
  std::fflush(stdout);
}

void Vxi11Front::Accept(int listener, bool core) {
  std::string peer;
  int fd = AcceptClient(listener, &peer);
  if (fd < 0) return;
  // An id is taken even when the connection is refused, so the ids in the log count attempts.
  int id = nextId_++;
  // With oneClient set, only a second open core-channel connection is refused; portmapper
  // connections are always accepted.
  if (core && responder_.options().oneClient &&
      std::any_of(connections_.begin(), connections_.end(),
                  [](const auto& c) { return c->core && !c->closed; })) {
    responder_.log().Event("VXI-11 refused connection " + std::to_string(id) + " from " + peer +
                           ": one client only");
    close(fd);
    return;
  }
  // The assembler limit leaves kCallRoom beyond maxRecv, so a device_write carrying a full maxRecv
  // of data still fits with its header. A longer record makes the assembler fail, and Receive then
  // closes the connection.
  auto c = std::make_unique<Connection>(responder_.options().vxi11MaxRecv + kCallRoom);
  c->fd = fd;
  c->id = id;
  c->core = core;
  connections_.push_back(std::move(c));
  responder_.log().Event("VXI-11 connection " + std::to_string(id) + " from " + peer);
}

// Calling Close a second time does nothing. The connection's links are erased so that their
// conversations go with it. The Connection object stays in connections_ until Prepare erases it,
// so references to it held during this round remain usable.
void Vxi11Front::Close(Connection& c, const std::string& why) {
  if (c.closed) return;
  shutdown(c.fd, SHUT_RDWR);
  close(c.fd);
  c.closed = true;
  std::erase_if(links_, [&](const auto& l) { return l.second->connection == c.id; });
  responder_.log().Event("VXI-11 connection " + std::to_string(c.id) + " closed: " + why);
}

// A lid created on another connection counts as unknown here, so one client cannot use or destroy
// another client's link.
Vxi11Front::Link* Vxi11Front::FindLink(std::int32_t lid, const Connection& c) {
  auto it = links_.find(lid);
  return it != links_.end() && it->second->connection == c.id ? it->second.get() : nullptr;
}

// Puts a 4-byte record mark in front of the message, marking it as the last fragment, so every
// reply goes out as a single fragment.
void Vxi11Front::QueueRecord(Connection& c, const std::vector<std::uint8_t>& message) {
  Reply r;
  r.head.resize(4);
  oncrpc::PutFragmentHeader(reinterpret_cast<std::uint8_t*>(r.head.data()),
                            static_cast<std::uint32_t>(message.size()), true);
  r.head.append(message.begin(), message.end());
  c.out.Push(std::move(r));
}

// EAGAIN and EINTR just wait for the next poll. A read of 0 bytes means the client closed; any
// other failure closes with the system's error text.
void Vxi11Front::Receive(Connection& c) {
  std::uint8_t buf[65536];
  ssize_t n = read(c.fd, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) return Close(c, n == 0 ? "by the client" : std::strerror(errno));
  std::size_t used = 0;
  // Feed may take fewer bytes than it is offered when a record completes partway through. The rest
  // is fed on the next pass, so two calls arriving in one read get two replies. The loop stops as
  // soon as the connection closes.
  while (used < static_cast<std::size_t>(n) && !c.closed) {
    used += c.in.Feed(buf + used, n - used);
    if (c.in.failed()) return Close(c, "a call longer than the link takes");
    if (!c.in.complete()) continue;
    std::vector<std::uint8_t> call = c.in.Take();
    // A device_read yields no reply here; ServeRead queues its reply itself.
    if (auto reply = Call(&c, call, "connection " + std::to_string(c.id))) QueueRecord(c, *reply);
  }
}

// A call whose header cannot be parsed gets no reply at all. The portmapper program is answered on
// TCP and UDP alike. The core program is served only when there is a connection, so a core call
// over UDP (c is null there) gets PROG_UNAVAIL. A wrong version of either program gets
// PROG_MISMATCH.
std::optional<std::vector<std::uint8_t>> Vxi11Front::Call(Connection* c,
                                                          std::span<const std::uint8_t> call,
                                                          const std::string& peer) {
  oncrpc::XdrReader r(call);
  oncrpc::CallHeader h;
  if (!oncrpc::ReadCall(r, &h)) {
    responder_.log().Event("VXI-11 malformed call from " + peer + " ignored");
    return std::nullopt;
  }
  if (h.program == oncrpc::kPortmapProgram) {
    if (h.version != oncrpc::kPortmapVersion)
      return oncrpc::AcceptedReplyMessage(h.xid, oncrpc::kProgMismatch);
    return Portmap(h.xid, h.procedure, r, peer);
  }
  if (h.program == vxi::kCoreProgram && c) {
    if (h.version != vxi::kCoreVersion)
      return oncrpc::AcceptedReplyMessage(h.xid, oncrpc::kProgMismatch);
    return Core(*c, h.xid, h.procedure, r);
  }
  return oncrpc::AcceptedReplyMessage(h.xid, oncrpc::kProgUnavail);
}

// Each procedure decodes its own arguments and answers GARBAGE_ARGS when they do not decode; an
// unknown procedure is logged and gets PROC_UNAVAIL.
std::optional<std::vector<std::uint8_t>> Vxi11Front::Core(Connection& c, std::uint32_t xid,
                                                          std::uint32_t procedure,
                                                          oncrpc::XdrReader& args) {
  Transcript& log = responder_.log();
  const std::uint32_t maxRecv = responder_.options().vxi11MaxRecv;
  switch (procedure) {
    case vxi::kCreateLink: {
      vxi::CreateLinkArgs a;
      if (!vxi::Read(args, &a)) return oncrpc::AcceptedReplyMessage(xid, oncrpc::kGarbageArgs);
      vxi::CreateLinkResp resp;
      std::string device = a.device;
      // The device name is lowercased before the check, so "INST0" is accepted. Any other name,
      // such as "inst1", is refused and no link is made. lockDevice only shows up in the log.
      std::transform(device.begin(), device.end(), device.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (device != "inst0") {
        resp.error = vxi::kDeviceNotAccessible;
        log.Event("VXI-11 create_link \"" + a.device + "\" refused: device not accessible");
      } else {
        // Link ids start at 1 and only ever increase, so a destroyed lid is never handed out
        // again.
        resp.lid = nextLid_++;
        resp.maxRecvSize = maxRecv;
        auto link = std::make_unique<Link>(responder_);
        link->connection = c.id;
        links_[resp.lid] = std::move(link);
        log.Event("VXI-11 create_link \"" + a.device + "\"" + (a.lockDevice ? " with lock" : "") +
                  ": link " + std::to_string(resp.lid) + ", maxRecvSize " +
                  std::to_string(maxRecv));
      }
      oncrpc::XdrWriter w;
      oncrpc::WriteAcceptedReply(w, xid, oncrpc::kSuccess);
      vxi::Write(w, resp);
      return std::move(w.bytes());
    }
    case vxi::kDeviceWrite: {
      vxi::WriteArgs a;
      // Decoding allows up to maxRecv plus kCallRoom, so oversized data still decodes and is
      // refused below with a parameter error rather than GARBAGE_ARGS. For example, with maxRecv
      // 1024, a 2000-byte write gets kParameterError.
      if (!vxi::Read(args, &a, maxRecv + kCallRoom))
        return oncrpc::AcceptedReplyMessage(xid, oncrpc::kGarbageArgs);
      Link* link = FindLink(a.lid, c);
      vxi::WriteResp resp;
      if (!link) {
        resp.error = vxi::kInvalidLink;
      } else if (a.data.size() > maxRecv) {
        resp.error = vxi::kParameterError;
        log.Event("VXI-11 device_write of " + std::to_string(a.data.size()) +
                  " bytes refused: more than maxRecvSize " + std::to_string(maxRecv));
      } else {
        log.Event("VXI-11 device_write " + std::to_string(a.data.size()) + " bytes" +
                  Flags(a.flags));
        link->talk.Receive(
            std::string_view(reinterpret_cast<const char*>(a.data.data()), a.data.size()));
        if (a.flags & vxi::kEndFlag) link->talk.EndMessage();
        // The whole write is always accepted, so the reported size equals the data given.
        resp.size = static_cast<std::uint32_t>(a.data.size());
      }
      oncrpc::XdrWriter w;
      oncrpc::WriteAcceptedReply(w, xid, oncrpc::kSuccess);
      vxi::Write(w, resp);
      return std::move(w.bytes());
    }
    case vxi::kDeviceRead: {
      vxi::ReadArgs a;
      if (!vxi::Read(args, &a)) return oncrpc::AcceptedReplyMessage(xid, oncrpc::kGarbageArgs);
      // This is the device_read result written by hand: the error, a reason of 0 and empty data.
      if (!FindLink(a.lid, c)) {
        oncrpc::XdrWriter w;
        oncrpc::WriteAcceptedReply(w, xid, oncrpc::kSuccess);
        w.U32(vxi::kInvalidLink);
        w.U32(0);
        w.OpaqueLength(0);
        return std::move(w.bytes());
      }
      // The deadline is absolute, ioTimeout milliseconds from now. ServeRead tries to answer at
      // once. Nothing is returned because ServeRead queues the reply itself, now or in a later
      // round.
      c.read = WaitingRead{xid,           a.lid,
                           a.requestSize, (a.flags & vxi::kTermCharSet) != 0,
                           a.termChar,    Clock::now() + std::chrono::milliseconds(a.ioTimeout)};
      ServeRead(c, Clock::now());
      return std::nullopt;
    }
    case vxi::kDeviceClear: {
      vxi::GenericArgs a;
      if (!vxi::Read(args, &a)) return oncrpc::AcceptedReplyMessage(xid, oncrpc::kGarbageArgs);
      Link* link = FindLink(a.lid, c);
      if (link) {
        link->talk.Clear();
        log.Event("VXI-11 device_clear link " + std::to_string(a.lid));
      }
      return ErrorReply(xid, link ? vxi::kNoError : vxi::kInvalidLink);
    }
    case vxi::kDestroyLink: {
      std::int32_t lid = 0;
      if (!vxi::ReadLinkId(args, &lid))
        return oncrpc::AcceptedReplyMessage(xid, oncrpc::kGarbageArgs);
      // Only a link owned by this connection is erased; any other lid gets kInvalidLink.
      bool known = FindLink(lid, c) != nullptr;
      if (known) {
        links_.erase(lid);
        log.Event("VXI-11 destroy_link " + std::to_string(lid));
      }
      return ErrorReply(xid, known ? vxi::kNoError : vxi::kInvalidLink);
    }
  }
  log.Event("VXI-11 procedure " + std::to_string(procedure) + " not offered");
  return oncrpc::AcceptedReplyMessage(xid, oncrpc::kProcUnavail);
}

// n is the smaller of the requested count and the bytes left in the front output message. With a
// termination character, n is cut just after its first occurrence inside those n bytes. For
// example: request 100, front message "1.5\n2.0\n", termChar '\n'. Then n is 4 with term set, and
// END is not set because 4 bytes remain. The next read gets the other 4 bytes with END.
void Vxi11Front::ServeRead(Connection& c, Clock::time_point now) {
  WaitingRead& rd = *c.read;
  Link* link = FindLink(rd.lid, c);
  if (!link) {
    QueueRecord(c, ErrorReply(rd.xid, vxi::kInvalidLink));
    c.read.reset();
    return;
  }
  OutQueue& from = link->talk.out();
  std::size_t n = std::min<std::size_t>(rd.request, from.FrontLeft());
  bool term = false;
  if (n > 0 && rd.termCharSet) {
    if (auto at = from.FindInFront(rd.termChar); at && *at < n) {
      n = *at + 1;
      term = true;
    }
  }
  // With nothing to send and time left, the read keeps waiting; Prepare calls this again each
  // round and wakes at the deadline.
  if (n == 0 && now < rd.deadline) return;
  // Once --drop-after-bytes has been reached, the connection closes instead of answering. Before
  // that, n is clipped so the total never passes the limit. For example: limit 10, 6 already sent,
  // 8 ready gives n = 4.
  if (const auto& drop = responder_.options().dropAfterBytes; drop && n > 0) {
    if (c.sent >= *drop)
      return Close(c,
                   "dropped after " + std::to_string(c.sent) + " reply bytes (--drop-after-bytes)");
    n = std::min<std::uint64_t>(n, *drop - c.sent);
  }
  // n can be 0 here only after the deadline, which gives an I/O time-out with reason 0 and no
  // data.
  std::uint32_t error = n > 0 ? vxi::kNoError : vxi::kIoTimeout;
  // END is set only when this reply empties the front message. REQCNT is set when exactly the
  // requested count is sent, so both can be set together.
  bool end = n > 0 && n == from.FrontLeft();
  std::uint32_t reason = (end ? vxi::kReasonEnd : 0) | (term ? vxi::kReasonTermChar : 0) |
                         (n == rd.request ? vxi::kReasonRequestCount : 0);
  oncrpc::XdrWriter w;
  oncrpc::WriteAcceptedReply(w, rd.xid, oncrpc::kSuccess);
  w.U32(error);
  w.U32(n > 0 ? reason : 0);
  w.OpaqueLength(n);
  Reply head;
  head.head.resize(4);
  // The record length counts the header and result words, n data bytes and their XDR padding. The
  // data is moved straight from the conversation's queue rather than into the writer. For n = 5
  // the padding is 3.
  oncrpc::PutFragmentHeader(
      reinterpret_cast<std::uint8_t*>(head.head.data()),
      static_cast<std::uint32_t>(w.bytes().size() + n + oncrpc::XdrPadding(n)), true);
  head.head.append(w.bytes().begin(), w.bytes().end());
  c.out.Push(std::move(head));
  // The three pushes must stay in order, head then data then padding, since they form one record
  // on the wire.
  from.MoveFront(c.out, n);
  Reply pad;
  pad.head.assign(oncrpc::XdrPadding(n), '\0');
  c.out.Push(std::move(pad));
  c.sent += n;
  responder_.log().Event(error == vxi::kIoTimeout
                             ? "VXI-11 device_read: I/O time-out, nothing to send"
                             : "VXI-11 device_read " + std::to_string(n) + " of " +
                                   std::to_string(rd.request) + " bytes" + (end ? " END" : "") +
                                   (term ? " (termination character)" : ""));
  // Clearing the read lets Prepare poll this connection for input again.
  c.read.reset();
}

void Vxi11Front::Send(Connection& c) {
  const Options& o = responder_.options();
  // In trickle mode one byte is written per turn, and nextByte holds the next write back by
  // trickleUs. Any error other than EAGAIN or EINTR closes the connection.
  long n = WriteQueued(c.fd, c.out, o.trickle ? 1 : SIZE_MAX);
  if (n < 0 && errno != EAGAIN && errno != EINTR)
    return Close(c, std::string("write failed: ") + std::strerror(errno));
  if (n > 0 && o.trickle) c.nextByte = Clock::now() + std::chrono::microseconds(o.trickleUs);
}

// Conversations run first, so output produced this round can answer waiting reads in the same
// round. Closed connections are erased only after ServeRead, which may itself close one. The poll
// set is rebuilt from scratch every round.
void Vxi11Front::Prepare(PollRound* round) {
  for (auto& [lid, link] : links_) {
    link->talk.Process(round->now);
    if (auto t = link->talk.Wake()) round->WakeAt(*t);
  }
  for (auto& c : connections_) {
    if (!c->closed && c->read) ServeRead(*c, round->now);
    if (!c->closed && c->read) round->WakeAt(c->read->deadline);
  }
  std::erase_if(connections_, [](const auto& c) { return c->closed; });

  polled_.Clear();
  for (auto& [fd, kind] : sockets_) polled_.AddSocket(round, fd, static_cast<int>(kind));
  for (auto& c : connections_) {
    // One call at a time: the next is read once the waiting read is answered.
    short events = c->read ? 0 : POLLIN;
    // Output interest depends on whether anything is queued, and in trickle mode on nextByte.
    events |= round->Output(!c->out.empty(), responder_.options().trickle, c->nextByte);
    polled_.AddConnection(round, c->fd, events, c.get());
  }
}

void Vxi11Front::Dispatch(std::span<const pollfd> fds) {
  polled_.Dispatch(
      fds,
      [&](int fd, int tag) {
        // Listener tags go to Accept, and both datagram kinds go to Datagram.
        auto kind = static_cast<Socket>(tag);
        if (kind == Socket::kCore || kind == Socket::kPortmap)
          Accept(fd, kind == Socket::kCore);
        else
          Datagram(fd, kind == Socket::kBroadcast);
      },
      [&](Connection& c, short revents) {
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
          // POLLIN is not requested while a read waits, so a hang-up or error without POLLIN means
          // the peer is gone and there is nothing left to read.
          if (c.read && !(revents & POLLIN)) return Close(c, "connection lost");
          Receive(c);
        }
        // A connection closed while reading is not written to.
        if (!c.closed && (revents & POLLOUT)) Send(c);
      });
}

}  // namespace sim
