// The instrument on raw TCP (--port) and on a pseudo-terminal (--pty): line-feed-ended
// messages both ways, with the transport faults (silence, dropped connections, trickling,
// one client).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "conversation.h"
#include "front_end.h"

namespace sim {

class SocketFront : public FrontEnd {
 public:
  explicit SocketFront(Responder& responder) : responder_(responder) {}
  ~SocketFront() override;

  void Start() override;
  void Prepare(PollRound* round) override;
  void Dispatch(std::span<const pollfd> fds) override;

  // The TCP port it listens on once started; 0 with only a pty.
  int tcpPort() const { return tcpPort_; }

 private:
  struct Connection {
    explicit Connection(Responder& r) : talk(r) {}
    int fd = -1;
    int id = 0;
    bool isPty = false;
    bool closed = false;
    bool eof = false;   // the client sent its last byte; finish its replies, then close
    bool dead = false;  // pty after --drop-after-bytes: the line carries nothing more
    Conversation talk;
    std::uint64_t sent = 0;
    Clock::time_point nextByte;
  };

  void OpenTcp();
  void OpenPty();
  void Accept(int listener);
  void Receive(Connection& c);
  void Send(Connection& c);
  void DropLine(Connection& c);
  void Close(Connection& c, const std::string& why);

  Responder& responder_;
  std::vector<int> listeners_;
  int tcpPort_ = 0;
  int ptySlave_ = -1;  // held open so the master never sees a hang-up between clients
  std::vector<std::unique_ptr<Connection>> connections_;
  Polled<Connection> polled_;
  int nextId_ = 1;
};

}  // namespace sim
