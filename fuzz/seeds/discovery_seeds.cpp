// Seeds of the multicast DNS target: what instruments announce, and the hostile shapes a
// reply may take (pointer loops, counts past the end).
#include "dns_build.h"
#include "oncrpc/portmap.h"
#include "seeds.h"

namespace fuzz_seeds {

std::vector<Seed> MdnsSeeds() {
  using namespace dns_build;
  const uint8_t ip[4] = {10, 0, 0, 2};
  std::vector<Seed> seeds;
  seeds.push_back({"hislip", Announcement("sim1", "_hislip._tcp.local", "sim1.local", 4880, ip)});
  seeds.push_back(
      {"scpi-raw", Announcement("Quorell 7613B", "_scpi-raw._tcp.local", "sim1.local", 5025, ip)});
  // Pointer and service alone: the address record is asked for later.
  seeds.push_back({"no-address", Response({Ptr("_vxi-11._tcp.local", "x._vxi-11._tcp.local"),
                                           Srv("x._vxi-11._tcp.local", "x.local", 111)})});
  // A compressed name: the service's own name points back at the question's.
  std::string compressed = Header(7, 0x8400, 1, 1, 0, 0) + Name("_lxi._tcp.local") +
                           std::string("\0\x0c\0\x01", 4) + std::string("\xc0\x0c", 2) +
                           std::string("\0\x0c\x80\x01\0\0\0\x78\0\x05", 10) +
                           std::string("\x02hi\xc0\x0c", 5);
  seeds.push_back({"compressed", compressed});
  seeds.push_back({"loop", Header(0, 0x8400, 0, 1, 0, 0) + std::string("\xc0\x0c", 2) +
                               std::string("\0\x01\0\x01\0\0\0\x78\0\x04\x0a\0\0\x02", 14)});
  seeds.push_back({"counts-past-end", Header(0, 0x8400, 0, 200, 0, 0)});
  return seeds;
}

// Seeds of the portmapper reply target: a port, none (not registered), a call, a cut reply.
std::vector<Seed> PortmapReplySeeds() {
  auto text = [](const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); };
  std::string reply = text(oncrpc::GetportReplyMessage(0x1234, 1024));
  return {{"port", reply},
          {"not-registered", text(oncrpc::GetportReplyMessage(7, 0))},
          {"call", text(oncrpc::GetportCall(9, 0x0607AF, 1, oncrpc::kProtocolTcp))},
          {"cut", reply.substr(0, reply.size() - 2)}};
}

}  // namespace fuzz_seeds
