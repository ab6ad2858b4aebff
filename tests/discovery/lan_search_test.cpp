// The LAN finders on a LAN of the test's own (network namespaces): simulators announced by
// python3-zeroconf, an announcer we did not write, are each found once with their
// identity, on time; a hostile responder flooding the LAN with malformed replies changes
// none of that.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "discovery/lan_finder.h"
#include "discovery/route_list.h"
#include "discovery/search.h"
#include "support/namespace_lan.h"
#include "support/registered_servers.h"
#include "support/sim_process.h"

namespace {

using namespace discovery;
using testsupport::NamespaceLan;
using testsupport::Pipes;
using testsupport::Process;
using Clock = std::chrono::steady_clock;

const std::string kIoLibrary = SCRIVO_LIB_DIR "/libInstrumentIO.so";
const std::string kPublisher = SOURCE_DIR "/publish_services.py";
const std::string kHostile = SCRIVO_BIN_DIR "/hostile_mdns_responder";
constexpr int kSimPort = 5025;

struct Outcome {
  std::vector<Route> routes;
  double seconds = 0;
};

// A whole LAN search from host 0, as the control and scpi --list run it.
Outcome SearchFrom(const NamespaceLan& lan, int timeoutMs) {
  NamespaceLan::Inside inside(lan, 0);
  Search search(MakeLanFinders({timeoutMs}));
  Outcome out;
  auto began = Clock::now();
  out.routes = SearchToTheEnd(search);
  out.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  return out;
}

// The maximum resident size of this process so far, in kilobytes.
long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

class LanSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!NamespaceLan::Available(&why)) GTEST_SKIP() << why;
    ASSERT_EQ(servers_.error(), "");
    lan_ = std::make_unique<NamespaceLan>(4);
    // Two simulators on hosts 1 and 2, each announced by its own publisher.
    for (int host = 1; host <= 2; ++host) {
      // Each serves VXI-11 (its portmapper answers the broadcast) and a raw socket.
      sims_.push_back(
          lan_->Start(host, testsupport::SimProcess::Program(),
                      {"--bind", lan_->Address(host), "--port", std::to_string(kSimPort), "--vxi11",
                       "0", "--idn", "QUORELL,7613B,SIM" + std::to_string(host) + ",1.0"},
                      Pipes{.input = true, .output = true}));
      bool port = false, vxi11 = false;
      ASSERT_TRUE(sims_.back()->ReadLines(
          [&](const std::string& l) {
            port |= l.rfind("port ", 0) == 0;
            vxi11 |= l.rfind("vxi11 ", 0) == 0;
            return port && vxi11;
          },
          10000));
      std::string name = "sim" + std::to_string(host);
      publishers_.push_back(
          lan_->Start(host, "/usr/bin/python3",
                      {kPublisher, lan_->Address(host), name, "_scpi-raw._tcp:" + name + ":5025",
                       "_hislip._tcp:" + name + ":4880", "_vxi-11._tcp:" + name + ":111"},
                      Pipes{.input = true, .output = true}));
      ASSERT_TRUE(publishers_.back()->ReadLines(
          [](const std::string& l) { return l == "published"; }, 20000));
    }
  }

  std::string Socket(int host) const {
    return "TCPIP::" + lan_->Address(host) + "::" + std::to_string(kSimPort) + "::SOCKET";
  }

  void ExpectTheSimulatorsOnce(const Outcome& out) {
    for (int host = 1; host <= 2; ++host) {
      std::map<std::string, int> seen;
      for (const Route& r : out.routes) ++seen[r.address];
      std::string a = lan_->Address(host);
      for (const std::string& address :
           {Socket(host), "TCPIP::" + a + "::hislip0::INSTR", "TCPIP::" + a + "::INSTR"})
        EXPECT_EQ(seen[address], 1) << address;
      std::string identity = "QUORELL,7613B,SIM" + std::to_string(host) + ",1.0";
      for (const Route& r : out.routes) {
        if (r.address == Socket(host)) {
          EXPECT_EQ(r.identity, identity) << r.address;
          EXPECT_EQ(r.foundAs, "mDNS _scpi-raw._tcp");
        }
        // Found by broadcast and announced: one row, both ways side by side.
        if (r.address == "TCPIP::" + a + "::INSTR") {
          EXPECT_EQ(r.identity, identity) << r.address;
          EXPECT_TRUE(r.foundAs == "VXI-11 broadcast, mDNS _vxi-11._tcp" ||
                      r.foundAs == "mDNS _vxi-11._tcp, VXI-11 broadcast")
              << r.foundAs;
        }
      }
    }
    // What a hostile responder announces is listed, if at all, as what it is: a route that
    // did not answer.
    for (const Route& r : out.routes)
      if (r.address.find("10.254.") != std::string::npos) {
        EXPECT_EQ(r.identity, "") << r.address;
      }
  }

  testsupport::RegisteredServers servers_{{kIoLibrary}};
  std::unique_ptr<NamespaceLan> lan_;
  std::vector<std::unique_ptr<Process>> sims_, publishers_;
};

TEST_F(LanSearch, FindsEachAnnouncedSimulatorOnceWithItsIdentityOnTime) {
  Outcome out = SearchFrom(*lan_, 1500);
  ExpectTheSimulatorsOnce(out);
  EXPECT_EQ(out.routes.size(), 6u);
  EXPECT_GE(out.seconds, 1.4);
  EXPECT_LT(out.seconds, 1.5 + 0.5);
}

TEST_F(LanSearch, AHostileResponderNeitherHurtsNorDelaysTheSearch) {
  auto hostile = lan_->Start(3, kHostile, {}, Pipes{.input = true, .output = true});
  ASSERT_TRUE(hostile->ReadLines([](const std::string& l) { return l == "ready"; }, 10000));
  long before = PeakKb();
  Outcome out = SearchFrom(*lan_, 1500);
  ExpectTheSimulatorsOnce(out);
  EXPECT_LT(out.seconds, 1.5 + 0.5);
  EXPECT_LT(PeakKb() - before, 64 * 1024) << "kilobytes more at the peak";
  // Its fake instruments are kept to a few per sender, each asked within the time.
  EXPECT_LE(out.routes.size(), 6u + ServiceCache::kMaxInstancesPerSender);
  hostile->CloseInput();
  EXPECT_TRUE(hostile->Wait(5000)) << "the responder should still run and end on request";
}

TEST_F(LanSearch, ScpiListPrintsEachRouteWithItsIdentityAndHowItWasFound) {
  auto began = Clock::now();
  auto scpi = lan_->Start(0, SCRIVO_BIN_DIR "/scpi", {"--list", "--timeout", "1500"},
                          Pipes{.output = true});
  std::string out;
  scpi->ReadLines([](const std::string&) { return false; }, 10000, &out);
  EXPECT_EQ(scpi->ExitCode(), 0);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - began).count(), 1.5 + 1.5);
  for (int host = 1; host <= 2; ++host) {
    std::string line =
        Socket(host) + "\tQUORELL,7613B,SIM" + std::to_string(host) + ",1.0\tmDNS _scpi-raw._tcp\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find("TCPIP::" + lan_->Address(host) + "::INSTR\tQUORELL,7613B,SIM" +
                       std::to_string(host) + ",1.0\t"),
              std::string::npos)
        << out;
  }
}

// A peer we did not write finds the simulator's VXI-11 answer on the same LAN.
TEST_F(LanSearch, LxiDiscoverFindsTheSimulators) {
  if (access("/usr/bin/lxi", X_OK) != 0) GTEST_SKIP() << "lxi-tools is not installed";
  auto lxi = lan_->Start(0, "/usr/bin/lxi", {"discover", "-t", "1"},
                         Pipes{.output = true, .mergeErrors = true});
  std::string out;
  lxi->ReadLines([](const std::string&) { return false; }, 15000, &out);
  EXPECT_EQ(lxi->ExitCode(), 0) << out;
  for (int host = 1; host <= 2; ++host)
    EXPECT_NE(out.find(lan_->Address(host)), std::string::npos) << out;
}

// A simulator serving the raw socket, VXI-11 and HiSLIP, with --mdns, on host 1 of the LAN.
// The ports it prints ("port N", "hislip N") are kept by protocol.
struct AnnouncingSim {
  AnnouncingSim(const NamespaceLan& lan, const std::string& name, const std::string& idn) {
    process = lan.Start(1, testsupport::SimProcess::Program(),
                        {"--bind", lan.Address(1), "--port", "0", "--vxi11", "0", "--hislip", "0",
                         "--mdns", name, "--idn", idn},
                        Pipes{.input = true, .output = true});
    ready = process->ReadLines(
        [&](const std::string& l) {
          if (auto space = l.find(' '); space != std::string::npos)
            ports[l.substr(0, space)] = std::atoi(l.c_str() + space + 1);
          return l == "mdns " + name;
        },
        10000);
  }
  std::unique_ptr<Process> process;
  std::map<std::string, int> ports;
  bool ready = false;
};

// The simulator announcing itself (--mdns) is found over mDNS at the ports it serves, every
// route with its identity, VXI-11 by broadcast as well.
TEST(LanSearchAlone, TheSimulatorsOwnAnnouncementIsFound) {
  std::string why;
  if (!NamespaceLan::Available(&why)) GTEST_SKIP() << why;
  testsupport::RegisteredServers servers{{kIoLibrary}};
  NamespaceLan lan(2);
  AnnouncingSim sim(lan, "bench1", "QUORELL,7612A,M1,1.0");
  ASSERT_TRUE(sim.ready);
  ASSERT_GT(sim.ports["port"], 0);
  ASSERT_GT(sim.ports["hislip"], 0);
  ASSERT_NE(sim.ports["hislip"], 4880) << "a port of its own shows in the route";
  Outcome out = SearchFrom(lan, 1000);
  std::map<std::string, Route> by;
  for (const Route& r : out.routes) by[r.address] = r;
  std::string a = lan.Address(1);
  Route raw = by["TCPIP::" + a + "::" + std::to_string(sim.ports["port"]) + "::SOCKET"];
  EXPECT_EQ(raw.foundAs, "mDNS _scpi-raw._tcp");
  EXPECT_EQ(raw.identity, "QUORELL,7612A,M1,1.0");
  Route hislip = by["TCPIP::" + a + "::hislip0," + std::to_string(sim.ports["hislip"]) + "::INSTR"];
  EXPECT_EQ(hislip.foundAs, "mDNS _hislip._tcp");
  EXPECT_EQ(hislip.identity, "QUORELL,7612A,M1,1.0");
  Route vxi = by["TCPIP::" + a + "::INSTR"];
  EXPECT_NE(vxi.foundAs.find("mDNS _vxi-11._tcp"), std::string::npos) << vxi.foundAs;
  EXPECT_NE(vxi.foundAs.find("VXI-11 broadcast"), std::string::npos) << vxi.foundAs;
  EXPECT_EQ(vxi.identity, "QUORELL,7612A,M1,1.0");
  EXPECT_EQ(out.routes.size(), 3u);
}

// A querier we did not write (python3-zeroconf) finds what the simulator announces.
TEST(LanSearchAlone, APeerFindsTheSimulatorsAnnouncement) {
  std::string why;
  if (!NamespaceLan::Available(&why)) GTEST_SKIP() << why;
  NamespaceLan lan(2);
  AnnouncingSim sim(lan, "peer1", "QUORELL,7613B,P1,1.0");
  ASSERT_TRUE(sim.ready);
  auto browser =
      lan.Start(0, "/usr/bin/python3", {SOURCE_DIR "/browse_services.py", lan.Address(0)},
                Pipes{.output = true, .mergeErrors = true});
  std::string out;
  browser->ReadLines([](const std::string&) { return false; }, 20000, &out);
  EXPECT_EQ(browser->ExitCode(), 0) << out;
  std::string a = lan.Address(1);
  for (const auto& [type, port] : {std::pair<std::string, int>{"_scpi-raw._tcp", sim.ports["port"]},
                                   {"_vxi-11._tcp", 111},
                                   {"_hislip._tcp", sim.ports["hislip"]}})
    EXPECT_NE(out.find("peer1." + type + ".local. " + a + " " + std::to_string(port) + "\n"),
              std::string::npos)
        << out;
}

TEST(LanSearchAlone, NothingIsFoundWhereThereIsNoLan) {
  std::string why;
  if (!NamespaceLan::Available(&why)) GTEST_SKIP() << why;
  testsupport::RegisteredServers servers{{kIoLibrary}};
  NamespaceLan lan(1);
  lan.SetLinkUp(0, false);
  NamespaceLan::Inside inside(lan, 0);
  // Only loopback: nothing is sent, and the search ends at once.
  auto began = Clock::now();
  Search search(MakeLanFinders({1500}));
  search.Start();
  std::vector<Found> found;
  while (search.Turn(&found)) {
  }
  EXPECT_TRUE(found.empty());
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - began).count(), 0.5);
}

}  // namespace
