// Fuzzes the HiSLIP client: the set-up, replies in Data and DataEND messages with MessageIDs
// that match or not, errors, device clears after abandoned replies, malformed headers and
// channels that close, arriving in whatever pieces the input chooses. The session code runs
// as it is over two channels that hand out the messages from memory, so no input waits or
// opens a socket.
//
// Besides the absence of faults it checks what the client sends: well-formed messages, data
// no larger than the server takes, MessageIDs from 0xFFFFFF00 in steps of 2 (again after
// each device clear), and only the messages of the asynchronous channel on it. Every reply is
// bytes the server sent, every error one the library documents, and a lost link stays lost.
// Each input also runs a second time with every read cut to one byte: how the bytes are
// split must not change any result.
#include <cstring>
#include <memory>
#include <optional>

#include "framing_input.h"
#include "fuzz_support.h"
#include "hislip_input.h"
#include "instrument_io/connection.h"
#include "instrument_io/hislip_message.h"
#include "instrument_io/hislip_transport.h"
#include "instrument_io/io_error.h"
#include "session_steps.h"
#include "targets.h"

namespace hislip_fuzz {
namespace {

using namespace instrument_io;
using framing_fuzz::Call;
using framing_fuzz::Outcome;

// What the client sent, taken apart as it goes, and checked.
class Sent {
 public:
  explicit Sent(bool async) : async_(async) {}

  void Take(const uint8_t* data, size_t size) {
    bytes_.append(reinterpret_cast<const char*>(data), size);
    while (bytes_.size() >= hislip::kHeaderSize) {
      std::optional<hislip::Header> h =
          hislip::Decode(reinterpret_cast<const uint8_t*>(bytes_.data()));
      FUZZ_CHECK(h.has_value(), "the client sent a malformed header");
      if (!h) return bytes_.clear();
      if (bytes_.size() < hislip::kHeaderSize + h->length) return;
      bytes_.erase(0, hislip::kHeaderSize + h->length);
      Check(*h);
    }
  }

  // The maximum the server announced first: the one the client took.
  std::optional<uint64_t> serverMax;
  // MessageIDs of the last two data messages sent, and whether one was sent since the set-up
  // or the last device clear.
  uint32_t last = hislip::kFirstMessageId - 2, before = hislip::kFirstMessageId - 4;
  bool sentAny = false;

 private:
  void Check(const hislip::Header& h) {
    const std::string what = hislip::TypeName(h.type);
    if (async_) {
      FUZZ_CHECK(h.type == hislip::kAsyncInitialize || h.type == hislip::kAsyncMaximumMessageSize ||
                     h.type == hislip::kAsyncDeviceClear,
                 "the client sent " + what + " on the asynchronous channel");
      return;
    }
    if (h.type == hislip::kData || h.type == hislip::kDataEnd) {
      FUZZ_CHECK(serverMax && h.length + hislip::kHeaderSize <= *serverMax,
                 what + " of " + std::to_string(h.length) + " bytes passes the server's maximum");
      FUZZ_CHECK(h.parameter == next_, what + " has MessageID " + std::to_string(h.parameter) +
                                           ", not " + std::to_string(next_));
      before = last;
      last = h.parameter;
      sentAny = true;
      next_ = h.parameter + 2;
    } else if (h.type == hislip::kDeviceClearComplete) {
      next_ = hislip::kFirstMessageId;
      sentAny = false;
    } else {
      FUZZ_CHECK(h.type == hislip::kInitialize,
                 "the client sent " + what + " on the synchronous channel");
    }
  }

  const bool async_;
  std::string bytes_;
  uint32_t next_ = hislip::kFirstMessageId;
};

struct Link {
  Sent syncSent{false}, asyncSent{true};
  bool synchronized = true;  // the mode the set-up leaves the session in, when it is known
  std::string delivered;     // the payloads of the data messages the client takes
  IoStatus nextWrite = IoStatus::Ok;
};

class MemoryChannel : public Transport {
 public:
  MemoryChannel(std::vector<Piece> pieces, Sent* sent, Link* link, bool byteByByte)
      : pieces_(std::move(pieces)), sent_(sent), link_(link), byteByByte_(byteByByte) {}

  bool MarksEnd() const override { return false; }

  IoResult Read(uint8_t* buffer, size_t size, Deadline) override {
    while (next_ < pieces_.size()) {
      const Piece& p = pieces_[next_];
      if (p.kind == Piece::kPause) {
        ++next_;
        return {IoStatus::TimedOut, 0, false, {}};
      }
      if (p.kind == Piece::kClose) return {IoStatus::Closed, 0, false, "closed by the input"};
      if (!started_) Materialize(p);
      if (offset_ == bytes_.size()) {
        ++next_, offset_ = 0, started_ = false;
        continue;
      }
      size_t n = std::min(byteByByte_ ? 1 : size, bytes_.size() - offset_);
      std::memcpy(buffer, bytes_.data() + offset_, n);
      offset_ += n;
      return {IoStatus::Ok, n, false, {}};
    }
    return {IoStatus::TimedOut, 0, false, {}};  // nothing more arrives
  }

  IoResult Write(const uint8_t* data, size_t size, Deadline) override {
    IoStatus status = link_->nextWrite;
    if (status != IoStatus::Ok && sent_ == &link_->syncSent) {
      link_->nextWrite = IoStatus::Ok;
      return {status, 0, false, "write refused by the input"};
    }
    sent_->Take(data, size);
    return {IoStatus::Ok, size, false, {}};
  }

 private:
  // The piece's bytes, its MessageID chosen from what the client has sent by now.
  void Materialize(const Piece& p) {
    started_ = true;
    if (p.kind == Piece::kRaw) {
      bytes_ = p.payload;
      return;
    }
    const Sent& s = link_->syncSent;
    uint32_t id = p.id == IdChoice::kLast      ? s.last
                  : p.id == IdChoice::kBefore  ? s.before
                  : p.id == IdChoice::kUnknown ? hislip::kUnknownMessageId
                  : p.id == IdChoice::kLiteral ? p.literal
                                               : 0;
    bytes_.assign(hislip::kHeaderSize, '\0');
    hislip::Encode({p.type, p.control, id, p.payload.size()},
                   reinterpret_cast<uint8_t*>(bytes_.data()));
    bytes_ += p.payload;
    // As the client takes them in synchronized mode: for the last message it sent, or none.
    bool taken =
        !link_->synchronized || id == hislip::kUnknownMessageId || (s.sentAny && id == s.last);
    if ((p.type == hislip::kData || p.type == hislip::kDataEnd) && taken)
      link_->delivered += p.payload;
    // The first answer on the asynchronous channel is the one the client takes.
    if (sent_ == &link_->asyncSent && p.type == hislip::kAsyncMaximumMessageSizeResponse &&
        p.payload.size() == 8 && !link_->syncSent.serverMax)
      link_->syncSent.serverMax =
          hislip::GetU64(reinterpret_cast<const uint8_t*>(p.payload.data()));
  }

  std::vector<Piece> pieces_;
  Sent* sent_;
  Link* link_;
  const bool byteByByte_;
  size_t next_ = 0, offset_ = 0;
  bool started_ = false;
  std::string bytes_;
};

Piece Reply(uint8_t type, uint8_t control, uint32_t parameter, std::string payload = {}) {
  return {Piece::kMessage, type, control, IdChoice::kLiteral, parameter, std::move(payload)};
}

// The server's side of a set-up that goes well, ahead of what the input brings.
void AddSetup(Script& s) {
  std::vector<Piece> sync{Reply(hislip::kInitializeResponse, s.prefersOverlap ? 1 : 0,
                                uint32_t{hislip::kVersion} << 16 | 1)};
  std::string size(8, '\0');
  hislip::PutU64(s.serverMax, reinterpret_cast<uint8_t*>(size.data()));
  std::vector<Piece> async{Reply(hislip::kAsyncInitializeResponse, 0, 'F' << 8 | 'Z'),
                           Reply(hislip::kAsyncMaximumMessageSizeResponse, 0, 0, size)};
  if (s.prefersOverlap) {
    async.push_back(Reply(hislip::kAsyncDeviceClearAcknowledge, 1, 0));
    sync.push_back(Reply(hislip::kDeviceClearAcknowledge, s.staysOverlapped ? 1 : 0, 0));
  }
  s.sync.insert(s.sync.begin(), sync.begin(), sync.end());
  s.async.insert(s.async.begin(), async.begin(), async.end());
}

std::vector<Outcome> Run(Script script, bool byteByByte) {
  if (script.automaticSetup) AddSetup(script);
  Link link;
  link.synchronized = !(script.prefersOverlap && script.staysOverlapped);
  auto sync = std::make_unique<MemoryChannel>(script.sync, &link.syncSent, &link, byteByByte);
  std::vector<Outcome> outcomes;
  std::unique_ptr<Transport> transport;
  try {
    transport = StartHislip(
        std::move(sync),
        [&] {
          return std::make_unique<MemoryChannel>(script.async, &link.asyncSent, &link, byteByByte);
        },
        "hislip0", DeadlineAfter(60000));
  } catch (const IoError& e) {
    FUZZ_CHECK(e.number() == IO_E_OPEN, std::string("the set-up failed oddly: ") + e.what());
    outcomes.push_back({-1, e.number(), {}});
    return outcomes;
  }
  auto connection = std::make_shared<Connection>("MEMORY", std::move(transport));
  framing_fuzz::StepHooks hooks;
  hooks.arm = [&](Call call) {
    link.nextWrite = call == framing_fuzz::kWriteTimesOut    ? IoStatus::TimedOut
                     : call == framing_fuzz::kWriteLosesLink ? IoStatus::Closed
                                                             : IoStatus::Ok;
  };
  hooks.checkText = [&](const std::string& text) {
    // A set-up of the input's own leaves the mode unknown here.
    if (byteByByte || !script.automaticSetup) return;
    FUZZ_CHECK(text.empty() ||
                   memmem(link.delivered.data(), link.delivered.size(), text.data(), text.size()),
               "a text reply that was never sent: " + fuzzing::Printable(text));
  };
  // Nothing waits in memory; a long time-out keeps the clock out of the results.
  hooks.timeoutMs = 60000;
  return framing_fuzz::RunSteps(script.steps, connection, hooks);
}

int FuzzHislip(const uint8_t* data, size_t size) {
  Script script = Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<Outcome> given = Run(script, false);
  size_t bytes = 0;
  for (const auto* channel : {&script.sync, &script.async})
    for (const Piece& p : *channel) bytes += p.payload.size() + hislip::kHeaderSize;
  if (bytes <= 4000) {
    std::vector<Outcome> single = Run(script, true);
    FUZZ_CHECK(given == single, "the results depend on how the bytes are split:\n as given:" +
                                    framing_fuzz::Describe(given) +
                                    "\n byte by byte:" + framing_fuzz::Describe(single));
  }
  return 0;
}

}  // namespace
}  // namespace hislip_fuzz

int FuzzHislipClient(const uint8_t* data, size_t size) {
  return hislip_fuzz::FuzzHislip(data, size);
}
FUZZ_TARGET(FuzzHislipClient)
