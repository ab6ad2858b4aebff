// The LAN finders' parts that need no network: the DNS reader against hostile replies, what
// the service cache keeps and makes of them, the reply limiter and the merged route list.
#include <gtest/gtest.h>

#include "discovery/dns_message.h"
#include "discovery/mdns_services.h"
#include "discovery/reply_limiter.h"
#include "discovery/route_list.h"
#include "dns_build.h"

namespace {

using namespace discovery;
using namespace dns_build;

// Wraps dns::ParseMessage for a std::string of raw bytes. When the caller gives no place for the
// reason, the local string takes it, so the parser always has somewhere to write one.
std::optional<dns::Message> Parse(const std::string& bytes, std::string* why = nullptr) {
  std::string ignored;
  return dns::ParseMessage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                           why ? why : &ignored);
}

// Builds bytes from small ints. Each int becomes one char, so zeros stay in the string, where a
// string literal would stop at the first NUL.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// The fields that follow a record's name for an A record. Cases can put any name bytes, hostile or
// not, in front of it.
const std::string kARecordTail = Bytes({0, 1, 0, 1, 0, 0, 0, 120, 0, 4, 10, 0, 0, 2});

TEST(DnsMessage, HostileMessagesAreRefusedWithAReason) {
  std::string longName;
  // Five labels of 60 letters plus a dot make 305 bytes before "local", well past the 255 the
  // parser allows.
  for (int i = 0; i < 5; ++i) longName += std::string(60, 'a') + ".";
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"a pointer to itself", Header(0, 0x8400, 0, 1, 0, 0) + Bytes({0xc0, 12}) + kARecordTail,
       "does not point back"},
      {"a pointer forwards",
       Header(0, 0x8400, 0, 1, 0, 0) + Bytes({0xc0, 40}) + kARecordTail + std::string(30, 0),
       "does not point back"},
      // The second name points at the first, whose pointer leads forwards again.
      {"two names pointing at each other",
       Header(0, 0x8400, 0, 2, 0, 0) + Bytes({1, 'a', 0xc0, 30}) + kARecordTail +
           Bytes({0xc0, 12}) + kARecordTail,
       "does not point back"},
      {"a name past 255 bytes", Response({Record(Name(longName + "local"), 1, "\x0a\0\0\x02")}),
       "longer than 255"},
      {"a label of the reserved kind", Header(0, 0x8400, 0, 1, 0, 0) + Bytes({0x40}) + kARecordTail,
       "unknown kind"},
      {"a label past the end",
       Header(0, 0x8400, 0, 1, 0, 0) + Bytes({60, 'a', 'b'}) + std::string(8, 0), "past the end"},
      {"counts past the end", Header(0, 0x8400, 3, 200, 0, 0) + kARecordTail,
       "more entries than its bytes"},
      {"counts past the bound", Header(0, 0x8400, 0, 100, 100, 100) + std::string(9000 - 12, 0),
       "more than 256"},
      {"a header cut short", Header(0, 0x8400, 0, 0, 0, 0).substr(0, 11),
       "shorter than its header"},
      {"record data past the end",
       Header(0, 0x8400, 0, 1, 0, 0) + Name("x.local") +
           Bytes({0, 1, 0, 1, 0, 0, 0, 1, 0xff, 0xff}),
       "data runs past"},
      {"an address of 5 bytes", Response({Record(Name("x.local"), 1, "\x0a\0\0\x02\x01")}),
       "not 4 bytes"},
      {"a text string past its record",
       Response({Record(Name("x.local"), 16,
                        "\x09"
                        "abc")}),
       "past its record"},
      {"a pointer target past its record",
       Response({Record(Name("_lxi._tcp.local"), 12,
                        "\x01"
                        "a"),
                 A("x.local", 10, 0, 0, 2)}),
       "past its record"},
      {"a message too long", Response({}) + std::string(9000, 0), "longer than 9000"},
  };
  // Each case must be refused, and the reason written must contain the case's phrase. That shows
  // the parser stopped at the intended check, not at some earlier one.
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(Parse(c.bytes, &why)) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
}

TEST(DnsMessage, ReadsAnAnnouncementAndCompressedNames) {
  const uint8_t ip[4] = {10, 0, 0, 7};
  auto m = Parse(Announcement("Bench 7613B", "_scpi-raw._tcp.local", "SIM7.local", 5025, ip));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->records.size(), 4u);
  EXPECT_TRUE(m->IsResponse());
  // The instance name comes back lowercased. The four records come in the order the announcement
  // writes them: pointer, service, text, address.
  EXPECT_EQ(m->records[0].target, "bench 7613b._scpi-raw._tcp.local");
  EXPECT_EQ(m->records[1].target, "sim7.local");
  EXPECT_EQ(m->records[1].port, 5025);
  EXPECT_EQ(m->records[2].strings, std::vector<std::string>{"txtvers=1"});
  EXPECT_EQ(dns::FormatIpv4(m->records[3].ipv4), "10.0.0.7");

  // The answer's name points at the question's; its target adds a label in front of it.
  std::string compressed =
      Header(7, 0x8400, 1, 1, 0, 0) + Name("_lxi._tcp.local") +
      Bytes({0, 12, 0, 1, 0xc0, 12, 0, 12, 0x80, 1, 0, 0, 0, 120, 0, 5, 2, 'h', 'i', 0xc0, 12});
  m = Parse(compressed);
  ASSERT_TRUE(m);
  // 0xc0 followed by 12 is a pointer to offset 12, the first byte after the 12-byte header, which
  // is where the question's name begins.
  EXPECT_EQ(m->questions[0].name, "_lxi._tcp.local");
  EXPECT_EQ(m->records[0].name, "_lxi._tcp.local");
  EXPECT_EQ(m->records[0].target, "hi._lxi._tcp.local");

  // A dot inside a label is not a label's end: the query we write keeps it one label.
  auto q = dns::BuildQuery(3, {{"a\\.b._hislip._tcp.local", dns::kTypeSrv}});
  auto back = dns::ParseMessage(q.data(), q.size(), nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->questions[0].name, "a\\.b._hislip._tcp.local");
  EXPECT_EQ(back->questions[0].type, dns::kTypeSrv);
}

// The announced port decides the address for HiSLIP. 4880 gives a bare hislip0, and any other port
// is written after it. An _lxi announcement on port 80 still becomes a VXI-11 route whose probe
// port is 111, not the announced one.
TEST(ServiceCache, EachServiceTypeBecomesItsAddress) {
  const uint8_t ip[4] = {10, 0, 0, 2};
  struct Case {
    const char* service;
    uint16_t port;
    const char* address;
    int probePort;
  } cases[] = {
      {"_hislip._tcp.local", 4880, "TCPIP::10.0.0.2::hislip0::INSTR", 4880},
      {"_hislip._tcp.local", 4999, "TCPIP::10.0.0.2::hislip0,4999::INSTR", 4999},
      {"_scpi-raw._tcp.local", 5025, "TCPIP::10.0.0.2::5025::SOCKET", 5025},
      {"_vxi-11._tcp.local", 111, "TCPIP::10.0.0.2::INSTR", 111},
      {"_lxi._tcp.local", 80, "TCPIP::10.0.0.2::INSTR", 111},
  };
  for (const Case& c : cases) {
    // A fresh cache for each case, so routes from earlier cases cannot merge into this one.
    ServiceCache cache;
    cache.Add(*Parse(Announcement("sim", c.service, "sim.local", c.port, ip)), 1);
    auto routes = cache.Routes();
    ASSERT_EQ(routes.size(), 1u) << c.service;
    EXPECT_EQ(routes[0].address, c.address);
    EXPECT_EQ(routes[0].port, c.probePort);
    EXPECT_EQ(routes[0].host, "10.0.0.2");
  }
  // Other services, and an address no instrument has, give nothing.
  ServiceCache cache;
  cache.Add(*Parse(Announcement("printer", "_ipp._tcp.local", "p.local", 631, ip)), 1);
  const uint8_t multicast[4] = {224, 0, 0, 251};
  cache.Add(*Parse(Announcement("odd", "_hislip._tcp.local", "odd.local", 4880, multicast)), 1);
  EXPECT_TRUE(cache.Routes().empty());
}

// Resolution goes one step at a time. A pointer makes the cache ask for the instance's SRV, and
// the SRV makes it ask for the host's A. No route exists until the address arrives.
TEST(ServiceCache, AsksForWhatIsMissingAndTakesItWhenItComes) {
  ServiceCache cache;
  cache.Add(*Parse(Response({Ptr("_hislip._tcp.local", "s._hislip._tcp.local")})), 1);
  EXPECT_EQ(
      cache.Missing(),
      (std::vector<std::pair<std::string, uint16_t>>{{"s._hislip._tcp.local", dns::kTypeSrv}}));
  cache.Add(*Parse(Response({Srv("s._hislip._tcp.local", "s.local", 4880)})), 1);
  EXPECT_EQ(cache.Missing(),
            (std::vector<std::pair<std::string, uint16_t>>{{"s.local", dns::kTypeA}}));
  EXPECT_TRUE(cache.Routes().empty());
  // An address for a host no service names is not kept; the asked one is.
  cache.Add(*Parse(Response({A("other.local", 10, 0, 0, 9), A("s.local", 10, 0, 0, 3)})), 2);
  EXPECT_TRUE(cache.Missing().empty());
  ASSERT_EQ(cache.Routes().size(), 1u);
  EXPECT_EQ(cache.Routes()[0].address, "TCPIP::10.0.0.3::hislip0::INSTR");
  // A query, or a goodbye (time to live 0), adds nothing.
  std::string query = Response({Ptr("_lxi._tcp.local", "q._lxi._tcp.local")});
  // Byte 2 is the high byte of the flags. Clearing it clears the response bit, so the same records
  // arrive as a query.
  query[2] = 0;
  cache.Add(*Parse(query), 3);
  cache.Add(*Parse(Response({Record(Name("_lxi._tcp.local"), 12, Name("g._lxi._tcp.local"), 0)})),
            3);
  EXPECT_TRUE(cache.Missing().empty());
}

// Twenty batches of 50 give one sender, 66, a thousand instances. The second argument to Add names
// the sender that the per-sender limit counts against.
TEST(ServiceCache, ASenderCannotCrowdOutTheOthers) {
  ServiceCache cache;
  for (int batch = 0; batch < 20; ++batch) {
    std::vector<std::string> records;
    for (int i = 0; i < 50; ++i) {
      std::string instance = "fake" + std::to_string(batch * 50 + i) + "._scpi-raw._tcp.local";
      records.push_back(Ptr("_scpi-raw._tcp.local", instance));
      records.push_back(Srv(instance, "fake.local", static_cast<uint16_t>(1000 + i)));
    }
    records.push_back(A("fake.local", 10, 0, 0, 66));
    cache.Add(*Parse(Response(records)), 66);
  }
  // Of the thousand, only kMaxInstancesPerSender are kept. Sender 2's one service still gets in,
  // giving one more route.
  EXPECT_EQ(cache.Routes().size(), ServiceCache::kMaxInstancesPerSender);
  const uint8_t ip[4] = {10, 0, 0, 2};
  cache.Add(*Parse(Announcement("real", "_hislip._tcp.local", "real.local", 4880, ip)), 2);
  EXPECT_EQ(cache.Routes().size(), ServiceCache::kMaxInstancesPerSender + 1);
}

// The limiter is built for 10 replies a second per sender. A thousand takes at one instant yield
// exactly 10. Sender 66 gets nothing 50 ms later but one reply 150 ms later.
TEST(ReplyLimiter, TakesSoManyASecondFromEachSender) {
  ReplyLimiter limiter(10);
  auto t = std::chrono::steady_clock::now();
  int taken = 0;
  for (int i = 0; i < 1000; ++i) taken += limiter.Take(66, t);
  EXPECT_EQ(taken, 10);
  EXPECT_TRUE(limiter.Take(2, t)) << "another sender has its own share";
  EXPECT_FALSE(limiter.Take(66, t + std::chrono::milliseconds(50)));
  EXPECT_TRUE(limiter.Take(66, t + std::chrono::milliseconds(150)));
}

// MergeRoute returns the row where the route ended up, and sets added only when it made a new row.
TEST(RouteList, OneRowPerRouteWithEveryWayItWasFoundAndTheHostsRoutesTogether) {
  std::vector<Route> routes;
  bool added = false;
  MergeRoute(&routes, {"TCPIP::10.0.0.2::INSTR", "VXI-11 broadcast", ""}, &added);
  EXPECT_TRUE(added);
  MergeRoute(&routes, {"ASRL/dev/ttyS0::INSTR", "Serial port", ""}, &added);
  // The address matches row 0 without regard to case. The way it was found is joined to that row's
  // list, and its identity fills the empty one.
  EXPECT_EQ(
      MergeRoute(&routes, {"tcpip::10.0.0.2::instr", "mDNS _vxi-11._tcp", "Q,7613B,1,1"}, &added),
      0u);
  EXPECT_FALSE(added);
  // The same way found again adds nothing to the list. The identity "later" does not replace the
  // one already kept, as the check on routes[0].identity below shows.
  MergeRoute(&routes, {"TCPIP::10.0.0.2::INSTR", "VXI-11 broadcast", "later"}, &added);
  // A new route for a host already listed is inserted right after that host's row, at index 1.
  // This pushes the serial port to index 2.
  EXPECT_EQ(
      MergeRoute(&routes, {"TCPIP::10.0.0.2::hislip0::INSTR", "mDNS _hislip._tcp", ""}, &added), 1u)
      << "beside the host's other route";
  EXPECT_TRUE(added);
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].foundAs, "VXI-11 broadcast, mDNS _vxi-11._tcp");
  EXPECT_EQ(routes[0].identity, "Q,7613B,1,1");
  EXPECT_EQ(routes[2].address, "ASRL/dev/ttyS0::INSTR");
  // RouteHost gives the host part of a TCPIP address in lowercase, and an empty string for an
  // address with no host, such as GPIB.
  EXPECT_EQ(RouteHost("TCPIP0::Sim.Local::5025::SOCKET"), "sim.local");
  EXPECT_EQ(RouteHost("GPIB::17"), "");
}

}  // namespace
