// Instruments announced over multicast DNS (DNS-SD): a small querier of our own that needs
// no daemon. It asks for the instrument service types on 224.0.0.251:5353 from each
// multicast interface, follows the pointers to service and address records (asking for
// what the replies left out), and lists each service as an I/O address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "discovery/dns_message.h"
#include "discovery/lan_finder.h"
#include "discovery/lan_interfaces.h"

namespace discovery {
namespace {

constexpr uint16_t kMdnsPort = 5353;
constexpr char kMdnsGroup[] = "224.0.0.251";
// Queries again after this, then after twice as long, and so on, for replies lost on the
// way (or crowded out by a flood).
constexpr auto kFirstRepeat = std::chrono::milliseconds(200);
constexpr auto kFollowUpEvery = std::chrono::milliseconds(100);
// Questions in one follow-up query; they stay well within one datagram.
constexpr size_t kQuestionsPerQuery = 16;

class MdnsFinder : public LanFinder {
 public:
  using LanFinder::LanFinder;
  std::string What() const override { return "LAN (mDNS)"; }

 protected:
  bool Open(Clock::time_point now) override {
    queryFds_.clear();
    cache_.Clear();
    id_ = static_cast<uint16_t>(std::random_device()());
    in_addr group{};
    inet_pton(AF_INET, kMdnsGroup, &group);
    int listener = OpenListener();
    for (const LanInterface& lan : ListLanInterfaces()) {
      if (!lan.multicast) continue;
      int fd = OpenQuerySocket(lan.address);
      if (fd < 0) continue;
      Listen(fd);
      queryFds_.push_back(fd);
      if (listener >= 0) {
        ip_mreq join{group, lan.address};
        setsockopt(listener, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
      }
    }
    if (queryFds_.empty()) {
      if (listener >= 0) close(listener);
      return false;
    }
    if (listener >= 0) Listen(listener);
    SendServiceQueries();
    repeat_ = kFirstRepeat;
    nextQuery_ = now + repeat_;
    nextFollowUp_ = now + kFollowUpEvery;
    return true;
  }

  void Receive(int, const uint8_t* data, size_t size, uint32_t sender) override {
    std::optional<dns::Message> message = dns::ParseMessage(data, size, nullptr);
    if (!message || !message->IsResponse()) return;
    cache_.Add(*message, sender);
    for (const LanRoute& route : cache_.Routes()) Offer(route);
  }

  void Tick(Clock::time_point now) override {
    // A query that leaves no time for its answer is not sent.
    if (now + std::chrono::milliseconds(50) >= ListenEnd()) return;
    if (now >= nextQuery_) {
      SendServiceQueries();
      repeat_ *= 2;
      nextQuery_ = now + repeat_;
    }
    if (now >= nextFollowUp_) {
      nextFollowUp_ = now + kFollowUpEvery;
      std::vector<std::pair<std::string, uint16_t>> missing = cache_.Missing();
      for (size_t i = 0; i < missing.size(); i += kQuestionsPerQuery) {
        std::vector<std::pair<std::string, uint16_t>> some(
            missing.begin() + i,
            missing.begin() + std::min(missing.size(), i + kQuestionsPerQuery));
        Send(dns::BuildQuery(id_, some));
      }
    }
  }

 private:
  // Replies to a query from a port other than 5353 come back to it alone (RFC 6762, 6.7).
  static int OpenQuerySocket(in_addr address) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    unsigned char ttl = 255, loop = 1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address) != 0) {
      close(fd);
      return -1;
    }
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    return fd;
  }

  // Responders that multicast their answers whatever the query's port are heard on 5353,
  // shared with any other querier of the machine; without it, unicast answers still come.
  static int OpenListener() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kMdnsPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  void SendServiceQueries() {
    std::vector<std::pair<std::string, uint16_t>> questions;
    for (const char* service : kInstrumentServices) questions.emplace_back(service, dns::kTypePtr);
    Send(dns::BuildQuery(id_, questions));
  }

  void Send(const std::vector<uint8_t>& query) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kMdnsPort);
    inet_pton(AF_INET, kMdnsGroup, &to.sin_addr);
    for (int fd : queryFds_)
      sendto(fd, query.data(), query.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
  }

  std::vector<int> queryFds_;
  ServiceCache cache_;
  uint16_t id_ = 0;
  Clock::duration repeat_{};
  Clock::time_point nextQuery_, nextFollowUp_;
};

}  // namespace

std::unique_ptr<Finder> MakeMdnsFinder(LanOptions options, std::shared_ptr<IdentityProber> prober) {
  return std::make_unique<MdnsFinder>(options, std::move(prober));
}

}  // namespace discovery
