// The HiSLIP client. Replies stream from Data and DataEND payloads straight into the caller's
// buffer; every other message is read whole (its text bounded) and handled in place. In
// synchronized mode a reply counts only when it carries the MessageID of the last message
// sent, so the rest of an abandoned reply never passes for the next one.
#include "instrument_io/hislip_transport.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "instrument_io/hislip_message.h"
#include "instrument_io/io_error.h"

namespace instrument_io {
namespace {

using hislip::Header;

constexpr size_t kReadAhead = 64 * 1024;
// Error texts and other small payloads are kept up to this size; the rest is skipped.
constexpr size_t kKeptText = 1024;
// A message this small goes out in one write together with its header.
constexpr size_t kCopyLimit = 16 * 1024;
constexpr uint16_t kVendor = 'Q' << 8 | 'R';

IoResult Status(IoStatus status, std::string detail = {}) {
  return {status, 0, false, std::move(detail)};
}

std::string Quoted(const std::string& text) {
  std::string r;
  for (char c : text) r += (c >= 0x20 && c < 0x7f) ? c : '?';
  return "\"" + r + "\"";
}

// What an Error or FatalError means and what its text says.
std::string ErrorReason(uint8_t type, uint8_t code, const std::string& text) {
  std::string reason =
      type == hislip::kFatalError ? hislip::FatalText(code) : hislip::ErrorText(code);
  return text.empty() ? reason : reason + ": " + Quoted(text);
}

// One channel's incoming byte stream, parsed into messages; the state survives a time-out.
struct Channel {
  std::unique_ptr<Transport> link;
  std::vector<uint8_t> buf = std::vector<uint8_t>(kReadAhead);
  size_t pos = 0, len = 0;
  bool inMessage = false;  // a header was taken and its payload is still to come
  Header header;
  uint64_t remaining = 0;  // payload bytes still to come
  std::string kept;        // the start of a payload being finished
  uint64_t count = 0;      // messages begun so far

  size_t Buffered() const { return len - pos; }

  // Reads more into the buffer.
  IoResult Fill(Deadline deadline) {
    if (pos == len) pos = len = 0;
    if (len == buf.size()) {
      std::memmove(buf.data(), buf.data() + pos, len - pos);
      len -= pos;
      pos = 0;
    }
    IoResult r = link->Read(buf.data() + len, buf.size() - len, deadline);
    len += r.count;
    return r;
  }

  // The next message's header, unless one is already under way.
  IoResult NextHeader(Deadline deadline) {
    if (inMessage) return {};
    while (Buffered() < hislip::kHeaderSize) {
      IoResult r = Fill(deadline);
      if (r.status != IoStatus::Ok) return r;
    }
    std::optional<Header> h = hislip::Decode(buf.data() + pos);
    if (!h)
      return Status(IoStatus::Failed, "the instrument sent a malformed HiSLIP message header");
    pos += hislip::kHeaderSize;
    header = *h;
    remaining = h->length;
    inMessage = true;
    kept.clear();
    ++count;
    return {};
  }

  // Takes the rest of the payload, keeping its first `keep` bytes in `kept`.
  IoResult FinishMessage(size_t keep, Deadline deadline) {
    while (remaining > 0) {
      if (Buffered() == 0) {
        IoResult r = Fill(deadline);
        if (r.status != IoStatus::Ok) return r;
        continue;
      }
      size_t n = static_cast<size_t>(std::min<uint64_t>(remaining, Buffered()));
      if (kept.size() < keep)
        kept.append(reinterpret_cast<const char*>(buf.data() + pos),
                    std::min(n, keep - kept.size()));
      pos += n;
      remaining -= n;
    }
    inMessage = false;
    return {};
  }

  // The next whole message, its payload kept up to `keep` bytes.
  IoResult Receive(size_t keep, Deadline deadline) {
    if (IoResult r = NextHeader(deadline); r.status != IoStatus::Ok) return r;
    return FinishMessage(keep, deadline);
  }

  IoResult Send(const Header& h, const uint8_t* payload, Deadline deadline) {
    uint8_t head[hislip::kHeaderSize];
    hislip::Encode(h, head);
    if (h.length <= kCopyLimit) {
      uint8_t whole[hislip::kHeaderSize + kCopyLimit];
      std::memcpy(whole, head, sizeof head);
      if (h.length > 0) std::memcpy(whole + sizeof head, payload, h.length);
      return link->Write(whole, sizeof head + h.length, deadline);
    }
    IoResult r = link->Write(head, sizeof head, deadline);
    if (r.status != IoStatus::Ok) return r;
    r = link->Write(payload, h.length, deadline);
    r.count += sizeof head;
    return r;
  }
};

class HislipTransport : public Transport {
 public:
  explicit HislipTransport(std::unique_ptr<Transport> sync) { sync_.link = std::move(sync); }

  void Start(const std::function<std::unique_ptr<Transport>()>& connectAsync,
             const std::string& subAddress, Deadline deadline);

  bool MarksEnd() const override { return true; }
  IoResult Read(uint8_t* buffer, size_t size, Deadline deadline) override;
  IoResult Write(const uint8_t* data, size_t size, Deadline deadline) override;
  // False when the clear failed: the session then ends with the reason.
  bool Clear(Deadline deadline) override;
  // In synchronized mode a reply counts only until the next message goes out.
  bool CommandVoidsReplies() const override { return synchronized_; }

 private:
  bool Accepts(uint32_t messageId) const {
    return !synchronized_ || messageId == hislip::kUnknownMessageId ||
           (lastSent_ && messageId == *lastSent_);
  }
  // FatalError ends the session: its text becomes the reason every later call gives.
  IoResult Fatal(Channel& ch, Deadline deadline);
  IoResult Break(IoResult r) {
    broken_ = r.detail;
    return r;
  }
  // Takes whatever the server sent on the asynchronous channel unasked, without waiting.
  IoResult DrainAsync();
  // Waits on `ch` for a message of `type`; others that may come first are passed over, or
  // with `strict` fail. Error and FatalError fail and end the session.
  IoResult Await(Channel& ch, uint8_t type, const char* what, bool strict, Deadline deadline);
  IoResult DeviceClear(Deadline deadline);

  Channel sync_, async_;
  uint64_t sendLimit_ = 0;  // payload bytes per message to the server
  bool synchronized_ = true;
  uint32_t nextId_ = hislip::kFirstMessageId;
  std::optional<uint32_t> lastSent_;  // MessageID of the last message sent
  bool rmtDelivered_ = false;         // a whole reply arrived since the last message sent
  // The message under way when a command went out: in synchronized mode its rest is void,
  // whatever its MessageID.
  uint64_t voided_ = 0;
  std::string broken_;  // why the session cannot go on
};

IoResult HislipTransport::Fatal(Channel& ch, Deadline deadline) {
  uint8_t code = ch.header.control;
  ch.FinishMessage(kKeptText, deadline);
  return Break(Status(IoStatus::Failed, "the instrument ended the HiSLIP session (" +
                                            ErrorReason(hislip::kFatalError, code, ch.kept) + ")"));
}

IoResult HislipTransport::Await(Channel& ch, uint8_t type, const char* what, bool strict,
                                Deadline deadline) {
  for (;;) {
    IoResult r = ch.NextHeader(deadline);
    if (r.status != IoStatus::Ok) return r.status == IoStatus::Failed ? Break(r) : r;
    const uint8_t got = ch.header.type;
    if (got == type) return {};
    if (got == hislip::kFatalError) return Fatal(ch, deadline);
    if (got == hislip::kError || strict) {
      uint8_t code = ch.header.control;
      r = ch.FinishMessage(kKeptText, deadline);
      std::string text = got == hislip::kError
                             ? "a HiSLIP error (" + ErrorReason(got, code, ch.kept) + ")"
                             : hislip::TypeName(got);
      return Break(Status(IoStatus::Failed,
                          "the instrument answered " + std::string(what) + " with " + text));
    }
    // Data, Interrupted and events that cross the request are passed over.
    r = ch.FinishMessage(0, deadline);
    if (r.status != IoStatus::Ok) return r;
  }
}

void HislipTransport::Start(const std::function<std::unique_ptr<Transport>()>& connectAsync,
                            const std::string& subAddress, Deadline deadline) {
  auto fail = [](const std::string& doing, const IoResult& r) {
    std::string why = r.status == IoStatus::TimedOut ? "no answer in time" : r.detail;
    throw IoError(IO_E_OPEN, "HiSLIP " + doing + " failed: " + why);
  };
  Header init{hislip::kInitialize, 0, uint32_t{hislip::kVersion} << 16 | kVendor,
              subAddress.size()};
  IoResult r = sync_.Send(init, reinterpret_cast<const uint8_t*>(subAddress.data()), deadline);
  if (r.status != IoStatus::Ok) fail("Initialize", r);
  r = Await(sync_, hislip::kInitializeResponse, "Initialize", true, deadline);
  if (r.status != IoStatus::Ok) fail("Initialize for \"" + subAddress + "\"", r);
  const bool prefersOverlap = sync_.header.control & hislip::kOverlapMode;
  const uint16_t session = sync_.header.parameter & 0xFFFF;
  r = sync_.FinishMessage(0, deadline);
  if (r.status != IoStatus::Ok) fail("Initialize", r);

  async_.link = connectAsync();
  r = async_.Send({hislip::kAsyncInitialize, 0, session, 0}, nullptr, deadline);
  if (r.status == IoStatus::Ok)
    r = Await(async_, hislip::kAsyncInitializeResponse, "AsyncInitialize", true, deadline);
  if (r.status == IoStatus::Ok) r = async_.FinishMessage(0, deadline);
  if (r.status != IoStatus::Ok) fail("AsyncInitialize", r);

  uint8_t size[8];
  hislip::PutU64(kHislipClientMaxMessage, size);
  r = async_.Send({hislip::kAsyncMaximumMessageSize, 0, 0, 8}, size, deadline);
  if (r.status == IoStatus::Ok)
    r = Await(async_, hislip::kAsyncMaximumMessageSizeResponse, "AsyncMaximumMessageSize", false,
              deadline);
  if (r.status == IoStatus::Ok) r = async_.FinishMessage(8, deadline);
  if (r.status != IoStatus::Ok) fail("AsyncMaximumMessageSize", r);
  if (async_.header.length != 8)
    throw IoError(IO_E_OPEN, "the instrument's maximum message size has " +
                                 std::to_string(async_.header.length) + " bytes, not 8");
  uint64_t serverMax = hislip::GetU64(reinterpret_cast<const uint8_t*>(async_.kept.data()));
  // The size is read as including the header, which holds for servers that count either way.
  if (serverMax <= hislip::kHeaderSize)
    throw IoError(IO_E_OPEN, "the instrument's maximum message size of " +
                                 std::to_string(serverMax) + " bytes leaves no room for data");
  sendLimit_ = serverMax - hislip::kHeaderSize;

  synchronized_ = !prefersOverlap;
  if (prefersOverlap) {
    r = DeviceClear(deadline);
    if (r.status != IoStatus::Ok) fail("device clear into synchronized mode", r);
  }
}

IoResult HislipTransport::Read(uint8_t* buffer, size_t size, Deadline deadline) {
  if (!broken_.empty()) return Status(IoStatus::Failed, broken_);
  if (size == 0) return {};
  for (;;) {
    if (IoResult r = sync_.NextHeader(deadline); r.status != IoStatus::Ok)
      return r.status == IoStatus::Failed ? Break(r) : r;
    const Header& h = sync_.header;
    const bool data = h.type == hislip::kData || h.type == hislip::kDataEnd;
    if (data && Accepts(h.parameter) && !(synchronized_ && voided_ == sync_.count)) {
      if (sync_.remaining == 0) {
        sync_.inMessage = false;
        if (h.type == hislip::kData) continue;
        rmtDelivered_ = true;
        return {IoStatus::Ok, 0, true, {}};
      }
      size_t n = static_cast<size_t>(std::min<uint64_t>(size, sync_.remaining));
      if (sync_.Buffered() > 0) {
        n = std::min(n, sync_.Buffered());
        std::memcpy(buffer, sync_.buf.data() + sync_.pos, n);
        sync_.pos += n;
      } else {
        IoResult r = sync_.link->Read(buffer, n, deadline);
        if (r.status != IoStatus::Ok) return r;
        n = r.count;
      }
      sync_.remaining -= n;
      bool end = sync_.remaining == 0 && h.type == hislip::kDataEnd;
      if (sync_.remaining == 0) sync_.inMessage = false;
      if (end) rmtDelivered_ = true;
      return {IoStatus::Ok, n, end, {}};
    }
    if (h.type == hislip::kFatalError) return Fatal(sync_, deadline);
    if (h.type == hislip::kError) {
      // Not the end of the session: the call fails with the server's reason once it is read.
      const uint8_t code = h.control;
      IoResult r = sync_.FinishMessage(kKeptText, deadline);
      if (r.status != IoStatus::Ok) return r.status == IoStatus::Failed ? Break(r) : r;
      return Status(IoStatus::DeviceError, "the instrument reported a HiSLIP error (" +
                                               ErrorReason(hislip::kError, code, sync_.kept) + ")");
    }
    // The rest of an abandoned reply, Interrupted, late acknowledgements: nothing to read.
    if (IoResult r = sync_.FinishMessage(0, deadline); r.status != IoStatus::Ok) return r;
    if (Clock::now() >= deadline) return Status(IoStatus::TimedOut);
  }
}

IoResult HislipTransport::DrainAsync() {
  // Everything that has arrived, however it was split; a flood cannot hold a call for long.
  for (int i = 0; i < (1 << 16); ++i) {
    if (!async_.inMessage && async_.Buffered() < hislip::kHeaderSize) {
      IoResult r = async_.Fill(Clock::now());
      if (r.status == IoStatus::TimedOut) return {};
      if (r.status != IoStatus::Ok) return Break(r);
      continue;
    }
    IoResult r = async_.NextHeader(Clock::now());
    if (r.status == IoStatus::Failed) return Break(r);
    if (r.status != IoStatus::Ok) return {};
    if (async_.header.type == hislip::kFatalError) return Fatal(async_, Clock::now());
    r = async_.FinishMessage(0, Clock::now());
    if (r.status == IoStatus::TimedOut) return {};
    if (r.status != IoStatus::Ok) return Break(r);
  }
  return {};
}

IoResult HislipTransport::Write(const uint8_t* data, size_t size, Deadline deadline) {
  if (!broken_.empty()) return Status(IoStatus::Failed, broken_);
  if (IoResult r = DrainAsync(); r.status != IoStatus::Ok) return r;
  size_t done = 0;
  do {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(size - done, sendLimit_));
    bool last = done + chunk == size;
    Header h{last ? hislip::kDataEnd : hislip::kData,
             rmtDelivered_ ? hislip::kRmtDelivered : uint8_t{0}, nextId_, chunk};
    IoResult r = sync_.Send(h, data + done, deadline);
    if (r.status != IoStatus::Ok) {
      if (r.status == IoStatus::TimedOut && r.count == 0 && done == 0) return Status(r.status);
      // Part of a message went out: the server's reading is out of step for good.
      if (r.status == IoStatus::TimedOut)
        broken_ = "a time-out cut a HiSLIP message short; the session cannot go on";
      else
        broken_ = r.detail;
      return {r.status, done, false, r.detail};
    }
    rmtDelivered_ = false;
    if (sync_.inMessage) voided_ = sync_.count;
    lastSent_ = nextId_;
    nextId_ += 2;
    done += chunk;
  } while (done < size);
  return {IoStatus::Ok, size, false, {}};
}

IoResult HislipTransport::DeviceClear(Deadline deadline) {
  IoResult r = async_.Send({hislip::kAsyncDeviceClear, 0, 0, 0}, nullptr, deadline);
  if (r.status == IoStatus::Ok)
    r = Await(async_, hislip::kAsyncDeviceClearAcknowledge, "AsyncDeviceClear", false, deadline);
  if (r.status == IoStatus::Ok) r = async_.FinishMessage(0, deadline);
  // Ask for synchronized mode whatever the server prefers.
  if (r.status == IoStatus::Ok)
    r = sync_.Send({hislip::kDeviceClearComplete, 0, 0, 0}, nullptr, deadline);
  // What arrives before the acknowledgement belongs to before the clear.
  if (r.status == IoStatus::Ok)
    r = Await(sync_, hislip::kDeviceClearAcknowledge, "DeviceClearComplete", false, deadline);
  if (r.status == IoStatus::Ok) {
    synchronized_ = !(sync_.header.control & hislip::kOverlapMode);
    r = sync_.FinishMessage(0, deadline);
  }
  if (r.status != IoStatus::Ok) {
    if (r.status == IoStatus::TimedOut)
      broken_ = "a device clear was left unfinished; the session cannot go on";
    else
      broken_ = r.detail;
    return r;
  }
  nextId_ = hislip::kFirstMessageId;
  lastSent_.reset();
  rmtDelivered_ = false;
  return {};
}

bool HislipTransport::Clear(Deadline deadline) {
  return broken_.empty() && DeviceClear(deadline).status == IoStatus::Ok;
}

}  // namespace

std::unique_ptr<Transport> StartHislip(
    std::unique_ptr<Transport> sync,
    const std::function<std::unique_ptr<Transport>()>& connectAsync, const std::string& subAddress,
    Deadline deadline) {
  auto t = std::make_unique<HislipTransport>(std::move(sync));
  t->Start(connectAsync, subAddress, deadline);
  return t;
}

}  // namespace instrument_io
