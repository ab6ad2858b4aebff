// A HiSLIP server played by the test itself on a thread of its own, on loopback: it accepts
// the channels and answers as each test's script says, so the client meets exactly the
// messages a test needs (errors, stray replies, a preference for overlapped mode).
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "instrument_io/hislip_message.h"

namespace iotest {

struct PeerMessage {
  hislip::Header header;
  std::string payload;
};

// One channel's end on the peer side. Every wait is bounded: a script that waits in vain
// throws, and the test reports it.
class PeerChannel {
 public:
  explicit PeerChannel(int fd) : fd_(fd) {}
  PeerChannel(PeerChannel&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ~PeerChannel();

  PeerMessage Receive(int timeoutMs = 5000);
  // Receives the next message and checks its type.
  PeerMessage Expect(uint8_t type, int timeoutMs = 5000);
  void Send(uint8_t type, uint8_t control, uint32_t parameter, const std::string& payload = {});
  void SendRaw(const std::string& bytes);
  void Close();
  // Whether the client closed its end within the time.
  bool ClosedByClient(int timeoutMs = 3000);

 private:
  void ReadExactly(char* out, size_t n, int timeoutMs);
  int fd_;
};

struct PeerSetup {
  bool prefersOverlap = false;
  uint64_t maxMessage = 1 << 20;  // what the peer answers to AsyncMaximumMessageSize
  uint16_t session = 7;
};

class HislipPeer {
 public:
  using Script = std::function<void(HislipPeer& peer)>;
  // Listens on 127.0.0.1 on a free port and runs the script on its own thread.
  explicit HislipPeer(Script script);
  ~HislipPeer();

  std::string Address(const std::string& device = "hislip0") const;
  int port() const { return port_; }

  // For the script: the next connection as a channel.
  PeerChannel Accept(int timeoutMs = 5000);
  // Both channels through Initialize, AsyncInitialize and AsyncMaximumMessageSize (and the
  // device clear a client makes for synchronized mode when the peer prefers overlap). Every
  // message the client sent is recorded in `setup`.
  void StandardSetup(const PeerSetup& options = {});
  PeerChannel& sync() { return channels_.at(0); }
  PeerChannel& async() { return channels_.at(1); }

  std::vector<PeerMessage> setup;
  // What went wrong on the peer's thread; empty when the script ran to its end.
  std::string Failure();
  // Waits for the script to end.
  void Join();

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<PeerChannel> channels_;
  std::string failure_;
  std::thread thread_;
};

}  // namespace iotest
