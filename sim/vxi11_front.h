// The instrument over VXI-11 (--vxi11 PORT): the core channel's calls (create_link,
// device_write, device_read, device_clear, destroy_link) on TCP, and a portmapper on port 111
// of the same addresses, TCP and UDP, that also answers a broadcast GETPORT.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conversation.h"
#include "front_end.h"
#include "oncrpc/record.h"
#include "oncrpc/xdr.h"

namespace sim {

class Vxi11Front : public FrontEnd {
 public:
  explicit Vxi11Front(Responder& responder) : responder_(responder) {}
  ~Vxi11Front() override;

  void Start() override;
  void Prepare(PollRound* round) override;
  void Dispatch(std::span<const pollfd> fds) override;

  // The portmapper's TCP port once started: where a client starts, and what DNS-SD names.
  int portmapPort() const { return portmapPort_; }

 private:
  struct Link {
    explicit Link(Responder& r) : talk(r) {}
    int connection = 0;
    Conversation talk;
  };
  // A device_read waiting for its reply, or for its I/O time-out.
  struct WaitingRead {
    std::uint32_t xid = 0;
    std::int32_t lid = 0;
    std::uint32_t request = 0;
    bool termCharSet = false;
    unsigned char termChar = 0;
    Clock::time_point deadline;
  };
  struct Connection {
    explicit Connection(std::size_t limit) : in(limit) {}
    int fd = -1;
    int id = 0;
    bool core = false;  // came to the core channel's port, not the portmapper's
    bool closed = false;
    oncrpc::RecordAssembler in;
    OutQueue out;
    std::optional<WaitingRead> read;
    std::uint64_t sent = 0;  // reply data bytes, for --drop-after-bytes
    Clock::time_point nextByte;
  };
  // What a listening or datagram socket is for.
  enum class Socket { kCore, kPortmap, kDatagram, kBroadcast };

  // The portmapper's sockets (vxi11_portmap.cpp).
  void OpenPortmapper(const std::vector<int>& core);
  void OpenBroadcast(const std::string& address);
  void Accept(int listener, bool core);
  void Receive(Connection& c);
  void Send(Connection& c);
  void Close(Connection& c, const std::string& why);
  void Datagram(int fd, bool broadcast);
  // The reply message to one call, or nothing when the reply is left for later.
  std::optional<std::vector<std::uint8_t>> Call(Connection* c, std::span<const std::uint8_t> call,
                                                const std::string& peer);
  std::vector<std::uint8_t> Portmap(std::uint32_t xid, std::uint32_t procedure,
                                    oncrpc::XdrReader& args, const std::string& peer);
  std::optional<std::vector<std::uint8_t>> Core(Connection& c, std::uint32_t xid,
                                                std::uint32_t procedure, oncrpc::XdrReader& args);
  // Answers the waiting read when its data or its time-out has come.
  void ServeRead(Connection& c, Clock::time_point now);
  void QueueRecord(Connection& c, const std::vector<std::uint8_t>& message);
  Link* FindLink(std::int32_t lid, const Connection& c);

  Responder& responder_;
  int corePort_ = 0;
  int portmapPort_ = 0;
  std::vector<std::pair<int, Socket>> sockets_;  // listeners and datagram sockets
  std::vector<int> replySockets_;                // unicast datagram sockets, by family
  std::vector<std::unique_ptr<Connection>> connections_;
  std::map<std::int32_t, std::unique_ptr<Link>> links_;
  Polled<Connection> polled_;
  std::int32_t nextLid_ = 1;
  int nextId_ = 1;
};

}  // namespace sim
