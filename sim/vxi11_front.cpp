#include "vxi11_front.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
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

std::string Flags(std::uint32_t flags) { return (flags & vxi::kEndFlag) ? " END" : ""; }

std::vector<std::uint8_t> Accepted(std::uint32_t xid, oncrpc::AcceptStatus status) {
  oncrpc::XdrWriter w;
  oncrpc::WriteAcceptedReply(w, xid, status);
  return std::move(w.bytes());
}

std::vector<std::uint8_t> ErrorReply(std::uint32_t xid, std::uint32_t error) {
  oncrpc::XdrWriter w;
  oncrpc::WriteAcceptedReply(w, xid, oncrpc::kSuccess);
  vxi::WriteError(w, error);
  return std::move(w.bytes());
}

}  // namespace

Vxi11Front::~Vxi11Front() {
  for (auto& c : connections_)
    if (!c->closed) close(c->fd);
  for (auto& [fd, kind] : sockets_) close(fd);
}

void Vxi11Front::Start() {
  const Options& o = responder_.options();
  Transcript& log = responder_.log();
  std::vector<int> core = ListenOn(o.bind, *o.vxi11Port, log);
  corePort_ = BoundPort(core.front());
  for (int fd : core) sockets_.push_back({fd, Socket::kCore});
  // The portmapper on port 111 of each address the core channel listens on.
  for (int fd : core) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    if (sa.ss_family == AF_INET)
      reinterpret_cast<sockaddr_in&>(sa).sin_port = htons(oncrpc::kPortmapPort);
    else
      reinterpret_cast<sockaddr_in6&>(sa).sin6_port = htons(oncrpc::kPortmapPort);
    std::string where = PeerName(sa);
    int tcp = BindSocket(reinterpret_cast<sockaddr*>(&sa), len, SOCK_STREAM);
    if (tcp < 0) throw SysError("cannot listen on " + where + " (the portmapper's TCP port)");
    sockets_.push_back({tcp, Socket::kPortmap});
    portmapPort_ = BoundPort(tcp);
    int udp = BindSocket(reinterpret_cast<sockaddr*>(&sa), len, SOCK_DGRAM);
    if (udp < 0) throw SysError("cannot bind " + where + " (the portmapper's UDP port)");
    sockets_.push_back({udp, Socket::kDatagram});
    replySockets_.push_back(udp);
    log.Event("portmapper on TCP and UDP " + where);
  }
  if (!o.bind.empty()) OpenBroadcast(o.bind);
  log.Event("VXI-11 core channel on TCP port " + std::to_string(corePort_));
  std::printf("vxi11 %d\n", corePort_);
  std::fflush(stdout);
}

// A socket bound to a specific address sees no broadcast: these listen on the broadcast
// addresses of the interface that holds it, that interface only.
void Vxi11Front::OpenBroadcast(const std::string& address) {
  in_addr want{};
  if (inet_pton(AF_INET, address.c_str(), &want) != 1) return;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET ||
        reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr != want.s_addr ||
        !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr)
      continue;
    std::vector<sockaddr_in> targets;
    sockaddr_in subnet = *reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr);
    // An address given without a broadcast address has none but the limited one.
    if (subnet.sin_addr.s_addr != 0 && subnet.sin_addr.s_addr != want.s_addr &&
        subnet.sin_addr.s_addr != htonl(INADDR_BROADCAST))
      targets.push_back(subnet);
    sockaddr_in all{};
    all.sin_family = AF_INET;
    all.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    targets.push_back(all);
    for (sockaddr_in target : targets) {
      target.sin_port = htons(oncrpc::kPortmapPort);
      int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, i->ifa_name, std::strlen(i->ifa_name));
      std::string where = PeerName(reinterpret_cast<sockaddr_storage&>(target));
      if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        responder_.log().Event("no broadcast GETPORT on " + where + ": " + std::strerror(errno));
        if (fd >= 0) close(fd);
        continue;
      }
      sockets_.push_back({fd, Socket::kBroadcast});
      responder_.log().Event("portmapper answers broadcasts to " + where + " on " + i->ifa_name);
    }
  }
  freeifaddrs(list);
}

void Vxi11Front::Accept(int listener, bool core) {
  std::string peer;
  int fd = AcceptClient(listener, &peer);
  if (fd < 0) return;
  int id = nextId_++;
  if (core && responder_.options().oneClient &&
      std::any_of(connections_.begin(), connections_.end(),
                  [](const auto& c) { return c->core && !c->closed; })) {
    responder_.log().Event("VXI-11 refused connection " + std::to_string(id) + " from " + peer +
                           ": one client only");
    close(fd);
    return;
  }
  auto c = std::make_unique<Connection>(responder_.options().vxi11MaxRecv + kCallRoom);
  c->fd = fd;
  c->id = id;
  c->core = core;
  connections_.push_back(std::move(c));
  responder_.log().Event("VXI-11 connection " + std::to_string(id) + " from " + peer);
}

void Vxi11Front::Close(Connection& c, const std::string& why) {
  if (c.closed) return;
  shutdown(c.fd, SHUT_RDWR);
  close(c.fd);
  c.closed = true;
  std::erase_if(links_, [&](const auto& l) { return l.second->connection == c.id; });
  responder_.log().Event("VXI-11 connection " + std::to_string(c.id) + " closed: " + why);
}

Vxi11Front::Link* Vxi11Front::FindLink(std::int32_t lid, const Connection& c) {
  auto it = links_.find(lid);
  return it != links_.end() && it->second->connection == c.id ? it->second.get() : nullptr;
}

void Vxi11Front::QueueRecord(Connection& c, const std::vector<std::uint8_t>& message) {
  Reply r;
  r.head.resize(4);
  oncrpc::PutFragmentHeader(reinterpret_cast<std::uint8_t*>(r.head.data()),
                            static_cast<std::uint32_t>(message.size()), true);
  r.head.append(message.begin(), message.end());
  c.out.Push(std::move(r));
}

void Vxi11Front::Receive(Connection& c) {
  std::uint8_t buf[65536];
  ssize_t n = read(c.fd, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) return Close(c, n == 0 ? "by the client" : std::strerror(errno));
  std::size_t used = 0;
  while (used < static_cast<std::size_t>(n) && !c.closed) {
    used += c.in.Feed(buf + used, n - used);
    if (c.in.failed()) return Close(c, "a call longer than the link takes");
    if (!c.in.complete()) continue;
    std::vector<std::uint8_t> call = c.in.Take();
    if (auto reply = Call(&c, call, "connection " + std::to_string(c.id))) QueueRecord(c, *reply);
  }
}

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
    if (h.version != oncrpc::kPortmapVersion) return Accepted(h.xid, oncrpc::kProgMismatch);
    return Portmap(h.xid, h.procedure, r, peer);
  }
  if (h.program == vxi::kCoreProgram && c) {
    if (h.version != vxi::kCoreVersion) return Accepted(h.xid, oncrpc::kProgMismatch);
    return Core(*c, h.xid, h.procedure, r);
  }
  return Accepted(h.xid, oncrpc::kProgUnavail);
}

std::vector<std::uint8_t> Vxi11Front::Portmap(std::uint32_t xid, std::uint32_t procedure,
                                              oncrpc::XdrReader& args, const std::string& peer) {
  if (procedure == oncrpc::kPortmapNull) return Accepted(xid, oncrpc::kSuccess);
  if (procedure != oncrpc::kPortmapGetport) return Accepted(xid, oncrpc::kProcUnavail);
  auto m = oncrpc::ReadGetportArgs(args);
  if (!m) return Accepted(xid, oncrpc::kGarbageArgs);
  bool core = m->program == vxi::kCoreProgram && m->version == vxi::kCoreVersion &&
              m->protocol == oncrpc::kProtocolTcp;
  std::uint32_t port = core ? corePort_ : 0;
  char what[96];
  std::snprintf(what, sizeof what, "program 0x%X version %u %s", m->program, m->version,
                m->protocol == oncrpc::kProtocolTcp ? "TCP" : "UDP");
  responder_.log().Event("portmapper GETPORT " + std::string(what) + " from " + peer + ": " +
                         std::to_string(port));
  return oncrpc::GetportReplyMessage(xid, port);
}

std::optional<std::vector<std::uint8_t>> Vxi11Front::Core(Connection& c, std::uint32_t xid,
                                                          std::uint32_t procedure,
                                                          oncrpc::XdrReader& args) {
  Transcript& log = responder_.log();
  const std::uint32_t maxRecv = responder_.options().vxi11MaxRecv;
  switch (procedure) {
    case vxi::kCreateLink: {
      vxi::CreateLinkArgs a;
      if (!vxi::Read(args, &a)) return Accepted(xid, oncrpc::kGarbageArgs);
      vxi::CreateLinkResp resp;
      std::string device = a.device;
      std::transform(device.begin(), device.end(), device.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (device != "inst0") {
        resp.error = vxi::kDeviceNotAccessible;
        log.Event("VXI-11 create_link \"" + a.device + "\" refused: device not accessible");
      } else {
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
      if (!vxi::Read(args, &a, maxRecv + kCallRoom)) return Accepted(xid, oncrpc::kGarbageArgs);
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
        resp.size = static_cast<std::uint32_t>(a.data.size());
      }
      oncrpc::XdrWriter w;
      oncrpc::WriteAcceptedReply(w, xid, oncrpc::kSuccess);
      vxi::Write(w, resp);
      return std::move(w.bytes());
    }
    case vxi::kDeviceRead: {
      vxi::ReadArgs a;
      if (!vxi::Read(args, &a)) return Accepted(xid, oncrpc::kGarbageArgs);
      if (!FindLink(a.lid, c)) {
        oncrpc::XdrWriter w;
        oncrpc::WriteAcceptedReply(w, xid, oncrpc::kSuccess);
        w.U32(vxi::kInvalidLink);
        w.U32(0);
        w.OpaqueLength(0);
        return std::move(w.bytes());
      }
      c.read = WaitingRead{xid,           a.lid,
                           a.requestSize, (a.flags & vxi::kTermCharSet) != 0,
                           a.termChar,    Clock::now() + std::chrono::milliseconds(a.ioTimeout)};
      ServeRead(c, Clock::now());
      return std::nullopt;
    }
    case vxi::kDeviceClear: {
      vxi::GenericArgs a;
      if (!vxi::Read(args, &a)) return Accepted(xid, oncrpc::kGarbageArgs);
      Link* link = FindLink(a.lid, c);
      if (link) {
        link->talk.Clear();
        log.Event("VXI-11 device_clear link " + std::to_string(a.lid));
      }
      return ErrorReply(xid, link ? vxi::kNoError : vxi::kInvalidLink);
    }
    case vxi::kDestroyLink: {
      std::int32_t lid = 0;
      if (!vxi::ReadLinkId(args, &lid)) return Accepted(xid, oncrpc::kGarbageArgs);
      bool known = FindLink(lid, c) != nullptr;
      if (known) {
        links_.erase(lid);
        log.Event("VXI-11 destroy_link " + std::to_string(lid));
      }
      return ErrorReply(xid, known ? vxi::kNoError : vxi::kInvalidLink);
    }
  }
  log.Event("VXI-11 procedure " + std::to_string(procedure) + " not offered");
  return Accepted(xid, oncrpc::kProcUnavail);
}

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
  if (n == 0 && now < rd.deadline) return;
  if (const auto& drop = responder_.options().dropAfterBytes; drop && n > 0) {
    if (c.sent >= *drop)
      return Close(c,
                   "dropped after " + std::to_string(c.sent) + " reply bytes (--drop-after-bytes)");
    n = std::min<std::uint64_t>(n, *drop - c.sent);
  }
  std::uint32_t error = n > 0 ? vxi::kNoError : vxi::kIoTimeout;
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
  oncrpc::PutFragmentHeader(
      reinterpret_cast<std::uint8_t*>(head.head.data()),
      static_cast<std::uint32_t>(w.bytes().size() + n + oncrpc::XdrPadding(n)), true);
  head.head.append(w.bytes().begin(), w.bytes().end());
  c.out.Push(std::move(head));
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
  c.read.reset();
}

void Vxi11Front::Send(Connection& c) {
  const Options& o = responder_.options();
  long n = WriteQueued(c.fd, c.out, o.trickle ? 1 : SIZE_MAX);
  if (n < 0 && errno != EAGAIN && errno != EINTR)
    return Close(c, std::string("write failed: ") + std::strerror(errno));
  if (n > 0 && o.trickle) c.nextByte = Clock::now() + std::chrono::microseconds(o.trickleUs);
}

void Vxi11Front::Datagram(int fd, bool broadcast) {
  std::uint8_t buf[9000];
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n <= 0) return;
  std::string peer = "UDP " + PeerName(from) + (broadcast ? " (broadcast)" : "");
  auto reply = Call(nullptr, std::span<const std::uint8_t>(buf, n), peer);
  if (!reply) return;
  // From the unicast socket of the family, so that the answer comes from our own address.
  for (int out : replySockets_) {
    sockaddr_storage own{};
    socklen_t ownLen = sizeof own;
    getsockname(out, reinterpret_cast<sockaddr*>(&own), &ownLen);
    if (own.ss_family != from.ss_family) continue;
    sendto(out, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    return;
  }
}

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
    events |= round->Output(!c->out.empty(), responder_.options().trickle, c->nextByte);
    polled_.AddConnection(round, c->fd, events, c.get());
  }
}

void Vxi11Front::Dispatch(std::span<const pollfd> fds) {
  polled_.Dispatch(
      fds,
      [&](int fd, int tag) {
        auto kind = static_cast<Socket>(tag);
        if (kind == Socket::kCore || kind == Socket::kPortmap)
          Accept(fd, kind == Socket::kCore);
        else
          Datagram(fd, kind == Socket::kBroadcast);
      },
      [&](Connection& c, short revents) {
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
          if (c.read && !(revents & POLLIN)) return Close(c, "connection lost");
          Receive(c);
        }
        if (!c.closed && (revents & POLLOUT)) Send(c);
      });
}

}  // namespace sim
