#include "mdns_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ascii.h"
#include "discovery/dns_message.h"

namespace sim {
namespace {

constexpr uint16_t kMdnsPort = 5353;
constexpr uint32_t kTtl = 120;

// Writes v in network byte order, high byte first.
void U16(std::string* out, uint16_t v) {
  *out += static_cast<char>(v >> 8);
  *out += static_cast<char>(v & 0xff);
}

void Name(std::string* out, const std::string& name) { *out += discovery::dns::EncodeName(name); }

void Record(std::string* out, const std::string& name, uint16_t type, const std::string& data,
            bool flush) {
  Name(out, name);
  U16(out, type);
  // Class IN, with the top bit set as the mDNS cache-flush flag on records only this host owns;
  // the shared PTR record never carries it.
  U16(out, flush ? 0x8001 : 1);
  // The 32-bit TTL goes out as two big-endian halves, here 0 and 120.
  U16(out, kTtl >> 16);
  U16(out, kTtl & 0xffff);
  U16(out, static_cast<uint16_t>(data.size()));
  *out += data;
}

class MdnsFront : public FrontEnd {
 public:
  MdnsFront(const Options& options, std::vector<MdnsService> services) : options_(options) {
    // A type such as "_hislip._tcp" is kept as "_hislip._tcp.local", the form in which queries
    // name it.
    for (const MdnsService& s : services) services_.emplace_back(s.type + ".local", s.port);
  }
  ~MdnsFront() override {
    if (fd_ >= 0) close(fd_);
  }

  void Start() override {
    if (inet_pton(AF_INET, options_.bind.c_str(), &address_) != 1)
      throw std::runtime_error("--mdns needs --bind with an IPv4 address");
    if (services_.empty())
      throw std::runtime_error("--mdns: nothing to announce (--port, --vxi11 or --hislip)");
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    // local is zeroed, so the socket binds port 5353 on any address; SO_REUSEPORT lets it share
    // that port with another responder on the host.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kMdnsPort);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      throw std::runtime_error("--mdns: cannot listen on port 5353");
    inet_pton(AF_INET, "224.0.0.251", &group_);
    // Group membership and outgoing multicast both use the --bind address's interface, the same
    // address the A record announces.
    ip_mreq join{group_, address_};
    setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
    setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &address_, sizeof address_);
    std::printf("mdns %s\n", options_.mdnsName.c_str());
    std::fflush(stdout);
    // The start-up announcement has id 0, no questions and the cache-flush flag set.
    Send(Answer(0, {}, true), group_, kMdnsPort);
  }

  void Prepare(PollRound* round) override { round->fds.push_back({fd_, POLLIN, 0}); }

  void Dispatch(std::span<const pollfd> fds) override {
    // One datagram is taken per round; any others wait in the socket for later rounds.
    if (fds.empty() || !(fds[0].revents & POLLIN)) return;
    uint8_t buffer[9000];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    auto m = discovery::dns::ParseMessage(buffer, static_cast<size_t>(n), nullptr);
    // Messages that do not parse, and other hosts' responses, are ignored.
    if (!m || m->IsResponse()) return;
    bool asked = false;
    for (const auto& q : m->questions)
      for (const auto& [service, port] : services_)
        asked |= q.name == service || q.name == Instance(service) || q.name == Host();
    if (!asked) return;
    // A query from another port than 5353 is a one-shot querier's: it hears only unicast.
    bool legacy = ntohs(from.sin_port) != kMdnsPort;
    std::string questions;
    if (legacy)
      for (const auto& q : m->questions) {
        Name(&questions, q.name);
        U16(&questions, q.type);
        U16(&questions, 1);
      }
    if (legacy)
      Send(Answer(m->id, questions, false), from.sin_addr, ntohs(from.sin_port),
           static_cast<uint16_t>(m->questions.size()));
    else
      Send(Answer(0, {}, true), group_, kMdnsPort);
  }

 private:
  std::string Instance(const std::string& service) const {
    return Lower(options_.mdnsName) + "." + service;
  }
  std::string Host() const { return Lower(options_.mdnsName) + ".local"; }

  // Every service: pointer, service, text and the host's address.
  std::string Answer(uint16_t id, const std::string& questions, bool flush) const {
    std::string records;
    uint16_t count = 0;
    // Each service adds three records: a shared PTR from the type to NAME.<type>, then SRV
    // (priority 0, weight 0, the port, target NAME.local) and TXT for that instance. One A record
    // follows, so two services give a count of 7.
    for (const auto& [service, port] : services_) {
      std::string instance = options_.mdnsName + "." + service;
      std::string target;
      Name(&target, instance);
      Record(&records, service, discovery::dns::kTypePtr, target, false);
      std::string srv;
      U16(&srv, 0);
      U16(&srv, 0);
      U16(&srv, static_cast<uint16_t>(port));
      Name(&srv, options_.mdnsName + ".local");
      Record(&records, instance, discovery::dns::kTypeSrv, srv, flush);
      // The TXT data is one length-prefixed string, its first byte being the length 9 of
      // "txtvers=1".
      Record(&records, instance, discovery::dns::kTypeTxt, std::string("\x09txtvers=1"), flush);
      count += 3;
    }
    Record(&records, options_.mdnsName + ".local", discovery::dns::kTypeA,
           std::string(reinterpret_cast<const char*>(&address_), 4), flush);
    ++count;
    std::string out;
    U16(&out, id);
    // The flags mark a response with the authoritative bit set; the header's counts follow.
    U16(&out, 0x8400);
    U16(&out, 0);  // questions: set by Send
    U16(&out, count);
    U16(&out, 0);
    U16(&out, 0);
    return out + questions + records;
  }

  void Send(std::string message, in_addr to, uint16_t port, uint16_t questions = 0) {
    // Header bytes 4 and 5 hold the question count, big-endian; Answer left them zero.
    message[4] = static_cast<char>(questions >> 8);
    message[5] = static_cast<char>(questions & 0xff);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr = to;
    sendto(fd_, message.data(), message.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a),
           sizeof a);
  }

  const Options& options_;
  int fd_ = -1;
  in_addr address_{}, group_{};
  std::vector<std::pair<std::string, int>> services_;
};

}  // namespace

// The front end is returned unstarted; Start opens fd_, which Prepare and Dispatch then use.
std::unique_ptr<FrontEnd> MakeMdnsFront(const Options& options, std::vector<MdnsService> services) {
  return std::make_unique<MdnsFront>(options, std::move(services));
}

}  // namespace sim
