// Sessions of the transport core against analyzer-sim over loopback TCP, its pty and VXI-11.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "all_bytes_file.h"
#include "error_of.h"
#include "instrument_io/io_error.h"
#include "instrument_io/session_core.h"
#include "session_calls.h"
#include "support/files.h"
#include "support/portmap_address.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

using namespace instrument_io;
using namespace std::chrono_literals;
using iotest::Block;
using iotest::ErrorOf;
using iotest::MsSince;
using iotest::Query;
using testsupport::SimProcess;

namespace {

// The simulator on one of its links, as the parameter of a test.
enum class Kind { kTcp, kPty, kVxi11, kHislip };
// A link to run each parameterized test on; name becomes the suffix of the test name.
struct Link {
  const char* name;
  Kind kind;
};

// Starts the simulator on the link and spells its address for the link under test.
class SimLink : public ::testing::TestWithParam<Link> {
 protected:
  void SetUp() override {
    std::string why;
    // A VXI-11 run needs a portmap address to bind to; without one, that link is skipped.
    if (GetParam().kind == Kind::kVxi11 && !(bind_ = testsupport::FreePortmapAddress(&why)))
      GTEST_SKIP() << why;
  }
  // Adds the flags for the link to the test's own arguments; TCP and pty go through OnLink.
  std::unique_ptr<SimProcess> Start(std::vector<std::string> args) {
    if (GetParam().kind == Kind::kHislip) {
      args.insert(args.end(), {"--hislip", "0"});
      return std::make_unique<SimProcess>(std::move(args));
    }
    if (GetParam().kind != Kind::kVxi11)
      return SimProcess::OnLink(GetParam().kind == Kind::kPty, std::move(args));
    args.insert(args.end(), {"--vxi11", "0", "--bind", *bind_});
    return std::make_unique<SimProcess>(std::move(args));
  }
  std::string AddressOf(const SimProcess& sim) {
    if (GetParam().kind == Kind::kHislip) return sim.HislipAddress();
    return GetParam().kind == Kind::kVxi11 ? sim.Vxi11Address()
                                           : sim.Address(GetParam().kind == Kind::kPty);
  }

 private:
  // Set only for VXI-11 runs, in SetUp, and used by Start.
  std::optional<std::string> bind_;
};

}  // namespace

TEST_P(SimLink, QueriesAndABlockOfEveryByteValue) {
  testsupport::TempDir dir;
  std::string file = iotest::WriteAllBytesFile(dir.path(), 40000);
  auto sim = Start({"--preload", "DATA=" + file, "--block-size", "16384"});
  auto s = OpenSessionCore(AddressOf(*sim), {});
  // Address() gives back the address as the session was opened with it.
  EXPECT_EQ(s->Address(), AddressOf(*sim));
  EXPECT_EQ(Query(*s, "*idn?"), "QUORELL,7613B,SIM0001,1.0");
  // Turns off the termination character before reading blocks that hold every byte value, newline
  // included.
  s->SetTermChar(-1);
  s->Write("ROPEN 'DATA'");
  std::string all = Block(*s);
  EXPECT_EQ(all.size(), 16384u);
  all += Block(*s);
  std::string last = Block(*s);
  // 40000 - 2 × 16384 = 7232 bytes are left for the third block.
  EXPECT_EQ(last.size(), 40000u - 2 * 16384u);
  all += last;
  EXPECT_EQ(all, testsupport::ReadFile(file));
  EXPECT_EQ(Query(*s, "*OPC?"), "1");
}

TEST_P(SimLink, TrickledRepliesAreAssembled) {
  testsupport::TempDir dir;
  std::string file = iotest::WriteAllBytesFile(dir.path(), 300);
  // 300 bytes of reply, sent slowly in pieces 300 microseconds apart, must still be read as one
  // block.
  auto sim = Start({"--preload", "DATA=" + file, "--trickle", "--trickle-us", "300"});
  auto s = OpenSessionCore(AddressOf(*sim), {});
  EXPECT_EQ(Query(*s, "*idn?"), "QUORELL,7613B,SIM0001,1.0");
  s->Write("ROPEN 'DATA'");
  EXPECT_EQ(Block(*s), testsupport::ReadFile(file));
}

TEST_P(SimLink, TimeOutThenTheNextOperationWorks) {
  // The *idn? reply is delayed 1500 ms, well past the 300 ms time-out.
  auto sim = Start({"--delay-after", "*idn?@1=1500"});
  auto s = OpenSessionCore(AddressOf(*sim), {});
  s->SetTimeoutMs(300);
  std::string text;
  auto start = Clock::now();
  EXPECT_EQ(ErrorOf([&] { Query(*s, "*idn?"); }, &text), IO_E_TIMEOUT);
  long ms = MsSince(start);
  // 295 rather than 300 allows for clock rounding.
  EXPECT_GE(ms, 295);
  EXPECT_LT(ms, 1200);  // not the simulator's 1500 ms
  EXPECT_NE(text.find(AddressOf(*sim)), std::string::npos) << text;
  // The error text names both the address and the time-out.
  EXPECT_NE(text.find("300 ms"), std::string::npos) << text;
  // The late reply, once it comes, is not taken for the answer to the next query.
  std::this_thread::sleep_for(1400ms);
  // By now about 1700 ms have passed since the *idn? went out, so its 1500 ms-late reply is there
  // before *OPC?.
  s->SetTimeoutMs(2000);
  EXPECT_EQ(Query(*s, "*OPC?"), "1");
}

INSTANTIATE_TEST_SUITE_P(Links, SimLink,
                         ::testing::Values(Link{"Tcp", Kind::kTcp}, Link{"Pty", Kind::kPty},
                                           Link{"Vxi11", Kind::kVxi11},
                                           Link{"Hislip", Kind::kHislip}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimSession, ConnectionDroppedInsideABlock) {
  testsupport::TempDir dir;
  std::string file = iotest::WriteAllBytesFile(dir.path(), 20000);
  // The connection drops after 5000 bytes, inside the first 16384-byte block.
  auto sim = std::make_unique<SimProcess>(std::vector<std::string>{
      "--port", "0", "--preload", "DATA=" + file, "--drop-after-bytes", "5000"});
  auto s = OpenSessionCore(sim->TcpAddress(), {});
  s->Write("ROPEN 'DATA'");
  std::string text;
  EXPECT_EQ(ErrorOf([&] { Block(*s); }, &text), IO_E_CONNECTION_LOST);
  EXPECT_NE(text.find("inside a block of 16384 bytes"), std::string::npos) << text;
  EXPECT_EQ(ErrorOf([&] { Query(*s, "*idn?"); }, &text), IO_E_CONNECTION_LOST);
  // The session stays failed: later calls report the earlier loss instead of reconnecting.
  EXPECT_NE(text.find("lost earlier"), std::string::npos) << text;
  // Opening again makes a new connection.
  auto again = OpenSessionCore(sim->TcpAddress(), {});
  EXPECT_EQ(Query(*again, "*idn?"), "QUORELL,7613B,SIM0001,1.0");
  EXPECT_EQ(ErrorOf([&] { s->ReadText(); }), IO_E_CONNECTION_LOST);
}

TEST(SimSession, SessionsOnOneAddressShareTheOneClientConnection) {
  SimProcess sim({"--port", "0", "--one-client", "--delay-after", "CAT?=800"});
  auto a = OpenSessionCore(sim.TcpAddress(), {});
  // Another spelling of the same address shares the connection too.
  auto b = OpenSessionCore("tcpip0::127.0.0.1::" + sim.TcpAddress().substr(18), {});
  // Both spellings give the same canonical address, which is what lets the two sessions share one
  // connection.
  EXPECT_EQ(b->Canonical(), a->Canonical());
  EXPECT_EQ(Query(*a, "*idn?"), "QUORELL,7613B,SIM0001,1.0");
  EXPECT_EQ(Query(*b, "*idn?"), "QUORELL,7613B,SIM0001,1.0");
  // Each session keeps its own time-out.
  a->SetTimeoutMs(200);
  b->SetTimeoutMs(3000);
  // The CAT? reply is 800 ms late, so a's 200 ms time-out runs out; b's 3000 ms does not change
  // that.
  EXPECT_EQ(ErrorOf([&] { Query(*a, "CAT?"); }), IO_E_TIMEOUT);
  EXPECT_EQ(a->TimeoutMs(), 200);
  // The late reply arrives before the next command, which discards it.
  std::this_thread::sleep_for(900ms);
  // Sent by b on the shared connection: the late CAT? reply meant for a is discarded, not handed
  // to b.
  b->Write("*OPC?");
  EXPECT_EQ(b->ReadText(), "1");
  // Closing one session leaves the shared connection open for the other.
  a.reset();
  EXPECT_EQ(Query(*b, "*idn?"), "QUORELL,7613B,SIM0001,1.0");
}

TEST(SimSession, MalformedAddressAliasAndGpib) {
  std::string text;
  // GPIB primary addresses run from 0 to 30, so 99 is refused when the address is parsed.
  EXPECT_EQ(ErrorOf([&] { OpenSessionCore("GPIB::99", {}); }, &text), IO_E_ADDRESS);
  EXPECT_NE(text.find("\"GPIB::99\" is not a valid I/O address"), std::string::npos) << text;
  // The error text lists the accepted forms of address.
  EXPECT_NE(text.find("TCPIP[board]::host::port::SOCKET"), std::string::npos) << text;

  SimProcess sim({"--port", "0"});
  OpenOptions options;
  // Alias lookup: a known name maps to an address, Broken maps to an invalid one, and any other
  // name is unknown.
  options.resolveAlias = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "Analyzer") return sim.TcpAddress();
    if (name == "Broken") return std::string("TCPIP::nowhere");
    return std::nullopt;
  };
  auto s = OpenSessionCore("Analyzer", options);
  // The session keeps the alias as its address, not the address the alias resolved to.
  EXPECT_EQ(s->Address(), "Analyzer");
  EXPECT_EQ(Query(*s, "*idn?"), "QUORELL,7613B,SIM0001,1.0");
  EXPECT_EQ(ErrorOf([&] { OpenSessionCore("Broken", options); }, &text), IO_E_ADDRESS);
  // A bad address from an alias is reported with that address in the text.
  EXPECT_NE(text.find("TCPIP::nowhere"), std::string::npos) << text;
  EXPECT_EQ(ErrorOf([&] { OpenSessionCore("Nobody", options); }), IO_E_ADDRESS);

  // If linux-gpib can be loaded, the missing-library error cannot be shown, so the rest is
  // skipped.
  if (void* lib = dlopen("libgpib.so.0", RTLD_NOW)) {
    dlclose(lib);
    GTEST_SKIP() << "linux-gpib is installed here";
  }
  EXPECT_EQ(ErrorOf([&] { OpenSessionCore("GPIB::17", {}); }, &text), IO_E_NO_GPIB);
  EXPECT_NE(text.find("GPIB needs linux-gpib"), std::string::npos) << text;
  EXPECT_NE(text.find("GPIB::17"), std::string::npos) << text;
}

TEST(SimSession, OpenFailuresNameTheAddress) {
  std::string text;
  // A port nobody listens on: take a free one from a simulator that then ends.
  std::string address;
  {
    // The simulator ends at the brace, so its port is free, and most likely nothing is listening
    // there.
    SimProcess sim({"--port", "0"});
    address = sim.TcpAddress();
  }
  EXPECT_EQ(ErrorOf([&] { OpenSessionCore(address, {}); }, &text), IO_E_OPEN);
  EXPECT_NE(text.find(address), std::string::npos) << text;
  EXPECT_EQ(ErrorOf([&] { OpenSessionCore("ASRL/dev/nonexistent-tty::INSTR", {}); }, &text),
            IO_E_OPEN);
  EXPECT_NE(text.find("/dev/nonexistent-tty"), std::string::npos) << text;
}

TEST(SimSession, HostNamesAndIpv6) {
  SimProcess sim({"--port", "0"});
  std::string port = sim.TcpAddress().substr(18, sim.TcpAddress().size() - 18 - 8);
  auto byName = OpenSessionCore("TCPIP::localhost::" + port + "::SOCKET", {});
  EXPECT_EQ(Query(*byName, "*idn?"), "QUORELL,7613B,SIM0001,1.0");
  // Probes whether the simulator's port is reachable on the IPv6 loopback; if not, the IPv6 forms
  // are skipped.
  int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  a.sin6_port = htons(static_cast<uint16_t>(std::stoi(port)));
  bool v6 = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (probe >= 0) close(probe);
  if (!v6) GTEST_SKIP() << "no IPv6 loopback here";
  // The host is accepted with or without brackets.
  for (const char* host : {"[::1]", "::1"}) {
    auto s = OpenSessionCore(std::string("TCPIP0::") + host + "::" + port + "::SOCKET", {});
    EXPECT_EQ(Query(*s, "*idn?"), "QUORELL,7613B,SIM0001,1.0") << host;
  }
}
