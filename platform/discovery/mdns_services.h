// What multicast DNS replies say about the instrument services we look for, gathered with a
// bound on everything a sender can make us keep, and turned into I/O addresses.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "discovery/dns_message.h"

namespace discovery {

// The DNS-SD service types of instruments, as queried.
extern const char* const kInstrumentServices[4];

struct LanRoute {
  std::string address;  // an I/O address: TCPIP::10.0.0.2::INSTR, ...::SOCKET, ...::hislip0::INSTR
  std::string foundAs;
  std::string host;  // numeric IPv4
  int port = 0;      // a TCP port that must accept before "*idn?" is asked (0: none known)
};

class ServiceCache {
 public:
  static constexpr size_t kMaxInstancesPerSender = 16;
  static constexpr size_t kMaxInstances = 256;

  // Takes what a response from `sender` (an IPv4 address in host order) says.
  void Add(const dns::Message& message, uint32_t sender);
  void Clear();

  // Every instance followed through to an address.
  std::vector<LanRoute> Routes() const;
  // What is still to be asked: a service record for an instance without one, an address
  // record for a host without one.
  std::vector<std::pair<std::string, uint16_t>> Missing() const;

 private:
  struct Instance {
    std::string service;  // the service type it was found under
    uint32_t sender = 0;
    bool hasSrv = false;
    std::string host;
    uint16_t port = 0;
  };
  std::map<std::string, Instance> instances_;
  std::map<uint32_t, size_t> perSender_;
  std::map<std::string, std::array<uint8_t, 4>> hosts_;  // only hosts some instance names
};

}  // namespace discovery
