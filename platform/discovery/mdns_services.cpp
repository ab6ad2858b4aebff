/*
 * Gathers DNS-SD records into instances of the instrument service types and turns those instances
 * into I/O routes. Add takes pointer records naming instances, then service records giving each
 * instance's host and port, then address records for those hosts. Routes joins instances to host
 * addresses, and Missing lists what to ask for next. State grows only through Add, within the
 * per-sender and total limits, until Clear.
 */
#include "discovery/mdns_services.h"

namespace discovery {

const char* const kInstrumentServices[4] = {"_vxi-11._tcp.local", "_hislip._tcp.local",
                                            "_scpi-raw._tcp.local", "_lxi._tcp.local"};

namespace {

constexpr uint16_t kClassIn = 1;
constexpr uint16_t kHislipPort = 4880;
constexpr uint16_t kPortmapPort = 111;

bool IsInstrumentService(const std::string& name) {
  for (const char* s : kInstrumentServices)
    if (name == s) return true;
  return false;
}

// "_hislip._tcp.local" -> "_hislip._tcp".
std::string ServiceLabel(const std::string& service) {
  return service.substr(0, service.size() - std::string(".local").size());
}

}  // namespace

void ServiceCache::Clear() {
  instances_.clear();
  perSender_.clear();
  hosts_.clear();
}

void ServiceCache::Add(const dns::Message& message, uint32_t sender) {
  if (!message.IsResponse()) return;
  // Records may come in any order within a message: pointers first, then what they name.
  for (const dns::Record& r : message.records) {
    // Records with a time to live of 0 are ignored here. An instance that is already known, from
    // any sender, is kept as first added. A sender past its 16 instances, or a cache holding 256,
    // adds nothing more, and the per-sender counts are reset only by Clear.
    if (r.type != dns::kTypePtr || r.klass != kClassIn || r.ttl == 0) continue;
    if (!IsInstrumentService(r.name) || instances_.count(r.target)) continue;
    size_t& mine = perSender_[sender];
    if (mine >= kMaxInstancesPerSender || instances_.size() >= kMaxInstances) continue;
    ++mine;
    Instance& added = instances_[r.target];
    added.service = r.name;
    added.sender = sender;
    added.service = r.name;
    added.sender = sender;
  }
  // A service record is taken only for an instance that a pointer has already added, in this
  // message or an earlier one. Any other service record is dropped and asked for again through
  // Missing once its pointer arrives.
  for (const dns::Record& r : message.records) {
    if (r.type != dns::kTypeSrv || r.klass != kClassIn) continue;
    auto it = instances_.find(r.name);
    // The first service record of an instance stays.
    if (it == instances_.end() || it->second.hasSrv || r.target.empty() || r.port == 0) continue;
    it->second.hasSrv = true;
    it->second.host = r.target;
    it->second.port = r.port;
  }
  for (const dns::Record& r : message.records) {
    if (r.type != dns::kTypeA || r.klass != kClassIn || r.ttl == 0) continue;
    if (hosts_.count(r.name)) continue;  // the first address of a host stays
    // Only hosts named by some instance's service record are kept, which bounds hosts_ by the
    // instances.
    for (const auto& [name, instance] : instances_)
      if (instance.hasSrv && instance.host == r.name) {
        hosts_[r.name] = r.ipv4;
        break;
      }
  }
}

std::vector<LanRoute> ServiceCache::Routes() const {
  std::vector<LanRoute> routes;
  for (const auto& [name, instance] : instances_) {
    if (!instance.hasSrv) continue;
    auto host = hosts_.find(instance.host);
    if (host == hosts_.end()) continue;
    const std::array<uint8_t, 4>& a = host->second;
    if (a[0] == 0 || a[0] >= 224) continue;  // no instrument lives at such an address
    LanRoute route;
    route.host = dns::FormatIpv4(a);
    route.foundAs = "mDNS " + ServiceLabel(instance.service);
    const std::string& s = instance.service;
    if (s == kInstrumentServices[1]) {
      route.address =
          "TCPIP::" + route.host + "::hislip0" +
          (instance.port == kHislipPort ? ""
                                        : std::string(",").append(std::to_string(instance.port))) +
          "::INSTR";
      route.port = instance.port;
    } else if (s == kInstrumentServices[2]) {
      route.address = "TCPIP::" + route.host + "::" + std::to_string(instance.port) + "::SOCKET";
      route.port = instance.port;
    } else {
      // VXI-11, and an LXI device, which speaks it: the port comes from its portmapper, which
      // must accept a connection first.
      route.address = "TCPIP::" + route.host + "::INSTR";
      route.port = kPortmapPort;
    }
    routes.push_back(std::move(route));
  }
  return routes;
}

std::vector<std::pair<std::string, uint16_t>> ServiceCache::Missing() const {
  std::vector<std::pair<std::string, uint16_t>> missing;
  std::set<std::string> asked;
  // Each host without an address is asked for once, however many instances name it.
  for (const auto& [name, instance] : instances_) {
    if (!instance.hasSrv)
      missing.emplace_back(name, dns::kTypeSrv);
    else if (!hosts_.count(instance.host) && asked.insert(instance.host).second)
      missing.emplace_back(instance.host, dns::kTypeA);
  }
  return missing;
}

}  // namespace discovery
