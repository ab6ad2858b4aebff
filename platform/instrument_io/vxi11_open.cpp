// VXI-11 instruments (TCPIP[board]::host[::device]::INSTR): the core channel's port from the
// host's portmapper, then one link on it. No lock is asked for: some instruments refuse to
// wait for one.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "instrument_io/address.h"
#include "instrument_io/address_text.h"
#include "instrument_io/bus_table.h"
#include "instrument_io/io_error.h"
#include "instrument_io/rpc_stream.h"
#include "instrument_io/tcp_connect.h"
#include "instrument_io/vxi11_link.h"
#include "oncrpc/portmap.h"
#include "oncrpc/vxi11.h"

namespace instrument_io {
namespace {

namespace vxi = oncrpc::vxi11;

// How long a call may take beyond the I/O time-out the instrument was given, for the
// reply to travel back.
constexpr auto kRpcMargin = std::chrono::milliseconds(500);
// destroy_link when a link closes does not hold the caller longer than this.
constexpr int kDestroyMs = 500;
// The most a single device_read asks for: large enough that a big block needs few round
// trips, small enough that an instrument need not hold much at once.
constexpr size_t kMaxReadRequest = size_t{4} << 20;
// A portmapper answers at once or not at all: its part of the open takes no longer.
constexpr int kPortmapperMs = 2500;
// What a link is assumed to take per device_write when it names no figure (the least an
// instrument may offer).
constexpr uint32_t kMinRecvSize = 1024;

std::string CallError(const char* call, uint32_t error) {
  return "the instrument answered " + std::string(call) + " with VXI-11 error " +
         std::to_string(error) + " (" + vxi::ErrorText(error) + ")";
}

std::string RpcFailure(const char* call, const IoResult& r) {
  return std::string(call) + ": " + (r.detail.empty() ? "no reply in time" : r.detail);
}

uint32_t IoTimeout(Deadline deadline) { return static_cast<uint32_t>(RemainingMs(deadline)); }

class Vxi11Transport : public Transport {
 public:
  Vxi11Transport(std::unique_ptr<RpcStream> rpc, int32_t lid, uint32_t maxRecvSize)
      : rpc_(std::move(rpc)), lid_(lid), maxRecv_(maxRecvSize ? maxRecvSize : kMinRecvSize) {}

  ~Vxi11Transport() override {
    oncrpc::XdrWriter call = rpc_->Begin(vxi::kDestroyLink);
    vxi::WriteLinkId(call, lid_);
    std::vector<uint8_t> results;
    rpc_->CallSmall(call, DeadlineAfter(kDestroyMs), &results);
  }

  bool MarksEnd() const override { return true; }

  IoResult Read(uint8_t* buffer, size_t size, Deadline deadline) override {
    const Deadline hard = deadline + kRpcMargin;
    // The rest of a reply whose data stopped coming in time is the next data of the message.
    if (reply_.left > 0) return ReplyData(buffer, size, hard);
    vxi::ReadArgs args;
    args.lid = lid_;
    args.requestSize = static_cast<uint32_t>(std::min(size, kMaxReadRequest));
    args.ioTimeout = IoTimeout(deadline);
    oncrpc::XdrWriter call = rpc_->Begin(vxi::kDeviceRead);
    vxi::Write(call, args);
    IoResult r = rpc_->Call(call, hard);
    if (r.status != IoStatus::Ok) return Failed("device_read", r);
    uint32_t error = 0, reason = 0, length = 0;
    if ((r = rpc_->ReadWord(&error, hard)).status != IoStatus::Ok ||
        (r = rpc_->ReadWord(&reason, hard)).status != IoStatus::Ok ||
        (r = rpc_->ReadWord(&length, hard)).status != IoStatus::Ok)
      return Failed("device_read", r);
    if (length > args.requestSize)
      return {IoStatus::Failed, 0, false,
              "the instrument answered device_read with " + std::to_string(length) +
                  " bytes, more than the " + std::to_string(args.requestSize) + " asked for"};
    reply_ = {length, oncrpc::XdrPadding(length), error, reason};
    return ReplyData(buffer, size, hard);
  }

  IoResult Write(const uint8_t* data, size_t size, Deadline deadline) override {
    const Deadline hard = deadline + kRpcMargin;
    reply_ = {};  // a new command: the rest of an unread reply is skipped
    size_t done = 0;
    do {
      size_t piece = std::min<size_t>(size - done, maxRecv_);
      vxi::WriteArgs args;
      args.lid = lid_;
      args.ioTimeout = IoTimeout(deadline);
      args.flags = done + piece == size ? vxi::kEndFlag : 0;
      args.data = std::span(data + done, piece);
      oncrpc::XdrWriter call = rpc_->Begin(vxi::kDeviceWrite);
      vxi::Write(call, args);
      std::vector<uint8_t> results;
      IoResult r = rpc_->CallSmall(call, hard, &results);
      if (r.status != IoStatus::Ok) {
        IoResult f = Failed("device_write", r);
        f.count = done;
        return f;
      }
      oncrpc::XdrReader x(results);
      vxi::WriteResp resp;
      if (!vxi::Read(x, &resp))
        return {IoStatus::Failed, done, false, "the instrument's device_write reply is too short"};
      if (resp.size > piece)
        return {IoStatus::Failed, done, false,
                "the instrument's device_write reply counts more bytes than were sent"};
      done += resp.size;
      if (resp.error == vxi::kIoTimeout) return {IoStatus::TimedOut, done, false, {}};
      if (resp.error != vxi::kNoError)
        return {IoStatus::DeviceError, done, false, CallError("device_write", resp.error)};
      if (resp.size == 0 && piece > 0 && RemainingMs(deadline) == 0)
        return {IoStatus::TimedOut, done, false, {}};
    } while (done < size);
    return {IoStatus::Ok, done, false, {}};
  }

  bool Clear(Deadline deadline) override {
    reply_ = {};  // the clear's call skips what is left of it
    vxi::GenericArgs args;
    args.lid = lid_;
    args.ioTimeout = IoTimeout(deadline);
    oncrpc::XdrWriter call = rpc_->Begin(vxi::kDeviceClear);
    vxi::Write(call, args);
    std::vector<uint8_t> results;
    if (rpc_->CallSmall(call, deadline + kRpcMargin, &results).status != IoStatus::Ok) return false;
    oncrpc::XdrReader x(results);
    uint32_t error = 1;
    return vxi::ReadError(x, &error) && error == vxi::kNoError;
  }

 private:
  // The device_read reply being read: its data still to come and what it said.
  struct ReadReply {
    size_t left = 0;
    size_t padding = 0;
    uint32_t error = 0;
    uint32_t reason = 0;
  };

  // Data of the current reply into the buffer; at its end, what the reply said.
  IoResult ReplyData(uint8_t* buffer, size_t size, Deadline hard) {
    IoResult r = rpc_->ReadBytes(buffer, std::min(size, reply_.left), hard);
    const size_t got = r.count;
    reply_.left -= got;
    if (r.status != IoStatus::Ok) {
      // What did arrive is kept; a further read goes on with the same reply.
      IoResult f = Failed("device_read", r);
      if (f.status == IoStatus::TimedOut && got > 0) f.status = IoStatus::Ok;
      f.count = got;
      if (f.status != IoStatus::TimedOut && f.status != IoStatus::Ok) reply_ = {};
      return f;
    }
    if (reply_.left > 0) return {IoStatus::Ok, got, false, {}};
    uint8_t pad[3];
    r = rpc_->ReadBytes(pad, reply_.padding, hard);
    if (r.status == IoStatus::Ok) r = rpc_->Finish(hard);
    // A reply cut short after its data: the next call skips what is left of it.
    if (r.status != IoStatus::Ok && r.status != IoStatus::TimedOut) return Failed("device_read", r);
    const ReadReply done = reply_;
    reply_ = {};
    if (done.error == vxi::kIoTimeout)
      return {got > 0 ? IoStatus::Ok : IoStatus::TimedOut, got, false, {}};
    if (done.error != vxi::kNoError)
      return {IoStatus::DeviceError, got, false, CallError("device_read", done.error)};
    // Only END ends the message: a reply that filled the request (or stopped at a
    // termination character) leaves the rest for the next device_read.
    return {IoStatus::Ok, got, (done.reason & vxi::kReasonEnd) != 0, {}};
  }

  // A call that got no usable reply: a time-out stays one, the rest fail the link.
  static IoResult Failed(const char* call, const IoResult& r) {
    if (r.status == IoStatus::TimedOut) return {IoStatus::TimedOut, r.count, false, {}};
    return {r.status == IoStatus::Closed ? IoStatus::Closed : IoStatus::Failed, r.count, false,
            RpcFailure(call, r)};
  }

  std::unique_ptr<RpcStream> rpc_;
  int32_t lid_;
  uint32_t maxRecv_;
  ReadReply reply_;
};

// The core channel's TCP port from the host's portmapper.
uint32_t CorePort(const std::string& host, Deadline deadline, int timeoutMs) {
  int fd = -1;
  try {
    fd = ConnectTcp(host, oncrpc::kPortmapPort, deadline, timeoutMs);
  } catch (const IoError& e) {
    throw IoError(IO_E_OPEN, std::string("no portmapper answers at ") + host + " (" + e.what() +
                                 "); is it a VXI-11 instrument?");
  }
  RpcStream pm(AdoptDescriptor(fd, true), oncrpc::kPortmapProgram, oncrpc::kPortmapVersion,
               std::random_device{}());
  oncrpc::XdrWriter call = pm.Begin(oncrpc::kPortmapGetport);
  call.U32(vxi::kCoreProgram);
  call.U32(vxi::kCoreVersion);
  call.U32(oncrpc::kProtocolTcp);
  call.U32(0);
  std::vector<uint8_t> results;
  IoResult r = pm.CallSmall(call, deadline, &results);
  if (r.status != IoStatus::Ok)
    throw IoError(IO_E_OPEN, "the portmapper at " + host + " did not answer GETPORT" +
                                 (r.detail.empty() ? " within " + std::to_string(timeoutMs) + " ms"
                                                   : ": " + r.detail));
  oncrpc::XdrReader x(results);
  uint32_t port = x.U32();
  if (!x.ok() || port > 65535)
    throw IoError(IO_E_OPEN, "the portmapper at " + host + " sent a malformed GETPORT reply");
  if (port == 0)
    throw IoError(IO_E_OPEN, "the portmapper at " + host +
                                 " knows no VXI-11 core channel (program 0x0607AF version 1 "
                                 "over TCP); is it a VXI-11 instrument?");
  return port;
}

}  // namespace

std::unique_ptr<Transport> LinkVxi11Device(std::unique_ptr<RpcStream> core,
                                           const std::string& device, Deadline deadline,
                                           int timeoutMs) {
  vxi::CreateLinkArgs args;
  args.clientId = static_cast<int32_t>(getpid());
  args.device = device;
  oncrpc::XdrWriter call = core->Begin(vxi::kCreateLink);
  vxi::Write(call, args);
  std::vector<uint8_t> results;
  IoResult r = core->CallSmall(call, deadline, &results);
  if (r.status != IoStatus::Ok)
    throw IoError(
        IO_E_OPEN,
        "create_link for device \"" + device + "\": " +
            (r.detail.empty() ? "no reply within " + std::to_string(timeoutMs) + " ms" : r.detail));
  oncrpc::XdrReader x(results);
  vxi::CreateLinkResp resp;
  if (!vxi::Read(x, &resp))
    throw IoError(IO_E_OPEN, "the instrument's create_link reply is too short");
  if (resp.error != vxi::kNoError)
    throw IoError(IO_E_OPEN, "the instrument refused device \"" + device +
                                 "\": " + vxi::ErrorText(resp.error) + " (VXI-11 error " +
                                 std::to_string(resp.error) + ")");
  return std::make_unique<Vxi11Transport>(std::move(core), resp.lid, resp.maxRecvSize);
}

std::unique_ptr<Transport> OpenVxi11(const Address& address, const OpenOptions& options) {
  const int timeoutMs = options.connectTimeoutMs;
  const Deadline deadline = DeadlineAfter(timeoutMs);
  const int portmapperMs = std::min(timeoutMs, kPortmapperMs);
  uint32_t port = CorePort(address.host, DeadlineAfter(portmapperMs), portmapperMs);
  int fd = ConnectTcp(address.host, static_cast<int>(port), deadline, timeoutMs);
  auto core = std::make_unique<RpcStream>(AdoptDescriptor(fd, true), vxi::kCoreProgram,
                                          vxi::kCoreVersion, std::random_device{}());
  return LinkVxi11Device(std::move(core), address.device, deadline, timeoutMs);
}

std::optional<Address> ParseVxi11(std::string_view text) {
  auto lan = ParseLanInstr(text);
  // hislip<n> names a HiSLIP server, never a VXI-11 device.
  if (!lan || lan->device.starts_with("hislip")) return std::nullopt;
  Address a;
  a.bus = Bus::Vxi11;
  a.board = lan->board;
  a.host = lan->host;
  a.device = lan->device.empty() ? "inst0" : lan->device;
  a.canonical =
      "TCPIP" + std::to_string(a.board) + "::" + HostField(a.host) + "::" + a.device + "::INSTR";
  return a;
}

}  // namespace instrument_io
