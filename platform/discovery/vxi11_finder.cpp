// VXI-11 instruments by broadcast: a portmapper GETPORT for the VXI-11 core program
// (0x0607AF, version 1, TCP) sent to the broadcast address of every IPv4 interface that has
// one; each host that answers with a port is an instrument at TCPIP::host::INSTR.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <span>

#include "discovery/lan_finder.h"
#include "discovery/lan_interfaces.h"
#include "oncrpc/portmap.h"

namespace discovery {
namespace {

constexpr uint32_t kVxi11CoreProgram = 0x0607AF;
constexpr uint32_t kVxi11CoreVersion = 1;
constexpr auto kFirstRepeat = std::chrono::milliseconds(200);
// One reply sender may answer for at most one instrument, so the routes are bounded by the
// hosts on the LAN, and those by what the limiter takes.
constexpr size_t kMaxHosts = 1024;

class Vxi11Finder : public LanFinder {
 public:
  using LanFinder::LanFinder;
  std::string What() const override { return "LAN (VXI-11)"; }

 protected:
  bool Open(Clock::time_point now) override {
    fds_.clear();
    hosts_ = 0;
    xid_ = static_cast<uint32_t>(std::random_device()());
    for (const LanInterface& lan : ListLanInterfaces()) {
      if (!lan.hasBroadcast) continue;
      int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      int one = 1;
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr = lan.address;
      if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
          bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        continue;
      }
      Listen(fd);
      fds_.push_back({fd, lan.broadcast});
    }
    if (fds_.empty()) return false;
    Broadcast();
    repeat_ = kFirstRepeat;
    next_ = now + repeat_;
    return true;
  }

  void Receive(int, const uint8_t* data, size_t size, uint32_t sender) override {
    std::optional<oncrpc::GetportReply> reply =
        oncrpc::ParseGetportReply(std::span<const uint8_t>(data, size));
    if (!reply || reply->xid != xid_ || !oncrpc::Succeeded(reply->header) || reply->port == 0 ||
        reply->port > 65535 || hosts_ >= kMaxHosts)
      return;
    ++hosts_;
    LanRoute route;
    route.host = std::to_string(sender >> 24) + "." + std::to_string(sender >> 16 & 255) + "." +
                 std::to_string(sender >> 8 & 255) + "." + std::to_string(sender & 255);
    route.address = "TCPIP::" + route.host + "::INSTR";
    route.foundAs = "VXI-11 broadcast";
    route.port = static_cast<int>(reply->port);
    Offer(route);
  }

  // The broadcast again, for replies lost on the way.
  void Tick(Clock::time_point now) override {
    if (now < next_ || now + std::chrono::milliseconds(50) >= ListenEnd()) return;
    Broadcast();
    repeat_ *= 2;
    next_ = now + repeat_;
  }

 private:
  void Broadcast() {
    std::vector<uint8_t> call =
        oncrpc::GetportCall(xid_, kVxi11CoreProgram, kVxi11CoreVersion, oncrpc::kProtocolTcp);
    for (const auto& [fd, broadcast] : fds_) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(oncrpc::kPortmapPort);
      to.sin_addr = broadcast;
      sendto(fd, call.data(), call.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
    }
  }

  std::vector<std::pair<int, in_addr>> fds_;
  size_t hosts_ = 0;
  uint32_t xid_ = 0;
  Clock::duration repeat_{};
  Clock::time_point next_;
};

}  // namespace

std::unique_ptr<Finder> MakeVxi11Finder(LanOptions options,
                                        std::shared_ptr<IdentityProber> prober) {
  return std::make_unique<Vxi11Finder>(options, std::move(prober));
}

}  // namespace discovery
