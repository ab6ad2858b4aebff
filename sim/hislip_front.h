// The instrument over HiSLIP (--hislip PORT): sessions of a synchronous and an asynchronous
// channel on one port, in synchronized mode. Replies go out as Data/DataEND messages no
// larger than the client asked for, each tagged with the MessageID of the message whose
// commands it answers; the protocol's own events go to the transcript.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "conversation.h"
#include "front_end.h"
#include "out_queue.h"

namespace sim {

class HislipFront : public FrontEnd {
 public:
  explicit HislipFront(Responder& responder) : responder_(responder) {}
  ~HislipFront() override;

  void Start() override;
  void Prepare(PollRound* round) override;
  void Dispatch(std::span<const pollfd> fds) override;

  // The port both channels come to, once started.
  int port() const { return port_; }

 private:
  struct Session;

  // One TCP connection: unassigned until its first message says which channel it is.
  struct Channel {
    int fd = -1;
    int id = 0;
    std::string in;          // received bytes not yet parsed
    std::uint64_t skip = 0;  // payload bytes of a refused message still to pass over
    OutQueue out;
    bool closing = false;  // close once `out` is sent (after a FatalError)
    bool closed = false;
    Session* session = nullptr;
    bool isAsync = false;
  };

  struct Message {
    std::uint32_t id;
    std::string bytes;
  };

  struct Session {
    explicit Session(Responder& r) : talk(r) {}
    int id = 0;
    Channel* sync = nullptr;
    Channel* async = nullptr;
    Conversation talk;
    std::string partial;          // Data payloads of the message under way
    std::deque<Message> waiting;  // whole messages the conversation has not taken yet
    std::uint32_t current = 0;    // the message whose commands the conversation handles
    // Bytes of talk.out() by the MessageID their replies answer, in order.
    std::deque<std::pair<std::uint32_t, std::size_t>> owners;
    std::size_t owned = 0;
    std::uint64_t clientMax = 1 << 20;  // the largest message the client takes
    std::uint64_t sent = 0;             // bytes sent on the synchronous channel
    Clock::time_point nextByte;
    bool ended = false;
  };

  void Accept(int listener);
  void Receive(Channel& c);
  void Parse(Channel& c);
  void Handle(Channel& c, std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
              std::string payload);
  void Unassigned(Channel& c, std::uint8_t type, std::uint32_t parameter,
                  const std::string& payload);
  void OnSync(Session& s, std::uint8_t type, std::uint32_t parameter, std::string payload);
  void OnAsync(Session& s, std::uint8_t type, std::uint8_t control, const std::string& payload);
  void DeviceClear(Session& s);
  // Hands waiting messages to the conversation and lets it work.
  void Advance(Session& s, Clock::time_point now);
  // Puts the next reply message into the synchronous channel's queue when it is empty.
  void FrameNext(Session& s);
  void Send(Channel& c);
  void Queue(Channel& c, std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
             const std::string& payload = {});
  void Fatal(Channel& c, std::uint8_t code, const std::string& text);
  void Close(Channel& c, const std::string& why);
  void End(Session& s, const std::string& why);
  void Event(const std::string& text);

  Responder& responder_;
  int port_ = 0;
  std::vector<int> listeners_;
  std::vector<std::unique_ptr<Channel>> channels_;
  std::vector<std::unique_ptr<Session>> sessions_;
  Polled<Channel> polled_;
  int nextChannel_ = 1;
  int nextSession_ = 1;
};

}  // namespace sim
