/*
 * A HiSLIP peer for tests. HislipPeer listens on loopback on a kernel-chosen port and runs a
 * script on its own thread; any exception the script throws is stored, and Failure() returns it
 * after joining. The script takes connections through Accept as PeerChannel objects. StandardSetup
 * accepts the synchronous channel and then the asynchronous one into channels_, so sync() and
 * async() only work after it has run. Every channel wait is bounded by poll and throws
 * std::runtime_error on silence or close, which ends the script and becomes the reported failure.
 */
#include "hislip_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace iotest {

PeerChannel::~PeerChannel() { Close(); }

void PeerChannel::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// recv may return fewer bytes than asked, hence the loop; each poll waits up to timeoutMs afresh,
// so the whole read can last longer than timeoutMs.
void PeerChannel::ReadExactly(char* out, size_t n, int timeoutMs) {
  size_t got = 0;
  while (got < n) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) throw std::runtime_error("the client sent nothing in time");
    ssize_t r = recv(fd_, out + got, n - got, 0);
    if (r <= 0) throw std::runtime_error("the client closed the channel");
    got += static_cast<size_t>(r);
  }
}

PeerMessage PeerChannel::Receive(int timeoutMs) {
  char head[hislip::kHeaderSize];
  ReadExactly(head, sizeof head, timeoutMs);
  auto h = hislip::Decode(reinterpret_cast<const uint8_t*>(head));
  if (!h) throw std::runtime_error("the client sent a malformed header");
  // The payload is capped at 2^26 (67108864) bytes before the string is allocated, so a garbled
  // header cannot ask for an enormous buffer.
  if (h->length > (1u << 26)) throw std::runtime_error("the client sent a huge payload");
  PeerMessage m{*h, std::string(h->length, '\0')};
  ReadExactly(m.payload.data(), m.payload.size(), timeoutMs);
  return m;
}

PeerMessage PeerChannel::Expect(uint8_t type, int timeoutMs) {
  PeerMessage m = Receive(timeoutMs);
  if (m.header.type != type)
    throw std::runtime_error("expected " + hislip::TypeName(type) + ", the client sent " +
                             hislip::TypeName(m.header.type));
  return m;
}

void PeerChannel::SendRaw(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a send to a closed client into an error return instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("cannot send to the client");
    done += static_cast<size_t>(n);
  }
}

void PeerChannel::Send(uint8_t type, uint8_t control, uint32_t parameter,
                       const std::string& payload) {
  uint8_t head[hislip::kHeaderSize];
  // The header carries the payload size; header and payload are sent together as one buffer.
  hislip::Encode({type, control, parameter, payload.size()}, head);
  SendRaw(std::string(reinterpret_cast<const char*>(head), sizeof head) + payload);
}

// Incoming data is read and discarded until recv reports end or error (true); a poll that waits
// timeoutMs with nothing arriving gives false.
bool PeerChannel::ClosedByClient(int timeoutMs) {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char sink[4096];
    ssize_t r = recv(fd_, sink, sizeof sink, 0);
    if (r <= 0) return true;
  }
}

HislipPeer::HislipPeer(Script script) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0)
    throw std::runtime_error("the peer cannot listen");
  getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Reserving two slots keeps the first channel from moving when the second is pushed, so a
  // reference taken through sync() stays valid.
  channels_.reserve(2);
  thread_ = std::thread([this, script = std::move(script)] {
    try {
      script(*this);
    } catch (const std::exception& e) {
      failure_ = e.what();
    }
  });
}

// Joining first keeps the script thread from using the listener after it is closed.
HislipPeer::~HislipPeer() {
  Join();
  close(listener_);
}

void HislipPeer::Join() {
  if (thread_.joinable()) thread_.join();
}

std::string HislipPeer::Failure() {
  Join();
  return failure_;
}

std::string HislipPeer::Address(const std::string& device) const {
  return "TCPIP::127.0.0.1::" + device + "," + std::to_string(port_) + "::INSTR";
}

PeerChannel HislipPeer::Accept(int timeoutMs) {
  pollfd p{listener_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) throw std::runtime_error("the client did not connect");
  int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) throw std::runtime_error("accept failed");
  int one = 1;
  // TCP_NODELAY sends small replies at once instead of holding them back to be coalesced.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return PeerChannel(fd);
}

void HislipPeer::StandardSetup(const PeerSetup& options) {
  channels_.push_back(Accept());
  setup.push_back(sync().Expect(hislip::kInitialize));
  // The parameter holds kVersion in its high 16 bits and the session number in its low 16; with
  // the default session of 7 the low half is 7.
  sync().Send(hislip::kInitializeResponse, options.prefersOverlap ? hislip::kOverlapMode : 0,
              uint32_t{hislip::kVersion} << 16 | options.session);
  channels_.push_back(Accept());
  setup.push_back(async().Expect(hislip::kAsyncInitialize));
  async().Send(hislip::kAsyncInitializeResponse, 0, 'P' << 8 | 'E');
  setup.push_back(async().Expect(hislip::kAsyncMaximumMessageSize));
  uint8_t size[8];
  hislip::PutU64(options.maxMessage, size);
  async().Send(hislip::kAsyncMaximumMessageSizeResponse, 0, 0,
               std::string(reinterpret_cast<const char*>(size), 8));
  if (options.prefersOverlap) {
    setup.push_back(async().Expect(hislip::kAsyncDeviceClear));
    async().Send(hislip::kAsyncDeviceClearAcknowledge, hislip::kOverlapMode, 0);
    // The DeviceClearAcknowledge echoes the control byte the client sent in DeviceClearComplete.
    setup.push_back(sync().Expect(hislip::kDeviceClearComplete));
    sync().Send(hislip::kDeviceClearAcknowledge, setup.back().header.control, 0);
  }
}

}  // namespace iotest
