// The pty, IPv6, the transcript, ending the simulator, and its command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cctype>
#include <sstream>

#include "sim_harness.h"
#include "support/portmap_address.h"

namespace simtest {
namespace {

// The expected reply to *idn? from every simulator these tests start; none of them passes --idn or
// --model.
const std::string kIdn = "QUORELL,7613B,SIM0001,1.0";

TEST(SimTransport, PtyServesTheSameProtocolInRawMode) {
  TempDir dir;
  // One byte of each value from 0 to 255, in order, so any byte the pty changes or drops makes the
  // file differ.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  // Port 0 is read back afterwards with sim.port(). --pty adds the terminal line, and the preload
  // stores all.bin under the name ALL.
  SimProcess sim({"--port", "0", "--pty", "--preload", "ALL=" + dir.Write("all.bin", all)});
  // rfind with position 0 matches only at the start, so this checks that the path begins with
  // /dev/pts/.
  ASSERT_EQ(sim.pty().rfind("/dev/pts/", 0), 0u) << sim.pty();
  Line pty = Line::Pty(sim.pty());
  ASSERT_TRUE(pty.ok());
  pty.Send("*idn?");
  EXPECT_EQ(pty.ReadLine(), kIdn);
  // Every byte value passes unchanged (no CR/LF mapping, no flow control characters).
  EXPECT_EQ(ReadFile(pty, "ALL"), all);
  // The saved screen is read back under the name SCREEN_T, and every row of the TIFF must decode.
  pty.Send("SAVDTIF 'SCREEN'");
  EXPECT_TRUE(InspectTiff(ReadFile(pty, "SCREEN_T")).allRowsRead);
  // TCP at the same time sees the same storage.
  Line tcp = Line::Tcp(sim.port());
  tcp.Send("CAT?");
  // value_or turns a time-out into an empty string, so the check fails instead of throwing on an
  // empty optional.
  EXPECT_NE(tcp.ReadLine().value_or("").find("SCREEN_T"), std::string::npos);
  // A client that closes the pty and opens it again is served again.
  pty.Close();
  Line again = Line::Pty(sim.pty());
  again.Send("*idn?");
  EXPECT_EQ(again.ReadLine(), kIdn);
}

// With --drop-after-bytes 10 only the first ten bytes of the reply arrive. Quiet checks that the
// rest, line feed included, never comes, and that a second command gets no answer at all.
TEST(SimTransport, PtyLineGoesDeadAfterDropBytes) {
  SimProcess sim({"--pty", "--drop-after-bytes", "10"});
  Line pty = Line::Pty(sim.pty());
  pty.Send("*idn?");
  EXPECT_EQ(pty.ReadExactly(10), kIdn.substr(0, 10));
  EXPECT_TRUE(pty.Quiet(200));
  pty.Send("*idn?");
  EXPECT_TRUE(pty.Quiet(200));
  EXPECT_TRUE(sim.WaitForLog("pty line dead after 10 reply bytes"));
}

TEST(SimTransport, ListensOnBothLoopbacksUnlessBound) {
  {
    // The block scope ends this simulator before the bound one starts. Without --bind it accepts
    // on ::1 as well.
    SimProcess sim({"--port", "0"});
    Line v6 = Line::Tcp(sim.port(), "::1");
    ASSERT_TRUE(v6.ok());
    v6.Send("*idn?");
    EXPECT_EQ(v6.ReadLine(), kIdn);
  }
  SimProcess sim({"--port", "0", "--bind", "127.0.0.1"});
  EXPECT_FALSE(Line::Tcp(sim.port(), "::1").ok());
  EXPECT_TRUE(Line::Tcp(sim.port(), "127.0.0.1").ok());
}

// CAT? is delayed 200 ms, and F holds 20000 bytes, enough for several block replies, so the log
// shows a delay event and a sequence of blocks.
TEST(SimTransport, LogHasTimedCommandsRepliesAndEvents) {
  TempDir dir;
  SimProcess sim({"--port", "0", "--delay-after", "CAT?=200", "--preload",
                  "F=" + dir.Write("f.bin", Bytes(20000, 1))});
  {
    // The inner scope closes the connection, which the simulator logs as closed by the client; the
    // log is read only after that line appears.
    Line line = Line::Tcp(sim.port());
    line.Send("*idn?");
    line.ReadLine();
    line.Send("CAT?");
    line.ReadLine();
    ReadFile(line, "F");
  }
  ASSERT_TRUE(sim.WaitForLog("closed: by the client"));
  std::istringstream log(sim.Log());
  std::vector<std::pair<double, std::string>> lines;
  double last = 0;
  for (std::string l; std::getline(log, l);) {
    // "<ms, right-aligned in 10 columns, 3 decimals> <dir> <text>"
    ASSERT_GT(l.size(), 13u) << l;
    // Example: "    12.345 < *idn?" has four spaces and 12.345 in its first ten columns. The dot
    // sits at index 6, digits fill the rest, index 10 is a space, index 11 is the direction and
    // index 12 is a space.
    std::string stamp = l.substr(0, 10);
    auto digits = stamp.find_first_not_of(' ');
    ASSERT_NE(digits, std::string::npos) << l;
    auto dot = stamp.find('.');
    ASSERT_EQ(dot, 6u) << l;
    for (std::size_t i = digits; i < 10; ++i) {
      ASSERT_TRUE(i == dot || std::isdigit(static_cast<unsigned char>(stamp[i]))) << l;
    }
    ASSERT_EQ(l[10], ' ') << l;
    ASSERT_NE(std::string("<>-").find(l[11]), std::string::npos) << l;
    ASSERT_EQ(l[12], ' ') << l;
    // Stamps must never decrease from one line to the next.
    double t = std::stod(stamp);
    EXPECT_GE(t, last) << l;
    last = t;
    // Only the text from the direction sign on is kept, so searches match strings such as "<
    // *idn?".
    lines.emplace_back(t, l.substr(11));
  }
  // Returns the index of the first line, at or after from, whose text matches exactly. When none
  // does, it records a failure and returns lines.size().
  auto at = [&](const std::string& text, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].second == text) return i;
    }
    ADD_FAILURE() << "not in the log: " << text;
    return lines.size();
  };
  std::size_t idn = at("< *idn?");
  EXPECT_EQ(lines[idn + 1].second, "> " + kIdn);
  std::size_t cat = at("< CAT?");
  // cat + 1 is the delay event, so the listing reply comes two lines after the command.
  std::size_t listing = cat + 2;  // after the delay event
  ASSERT_LT(listing, lines.size());
  EXPECT_EQ(lines[cat + 1].second, "- delay 200 ms: CAT?");
  EXPECT_EQ(lines[listing].second, "> 20000,67088864,\"F,20000\"");
  // The listing's stamp must be at least the 200 ms delay later than the command's.
  EXPECT_GE(lines[listing].first - lines[cat].first, 200.0);
  // The 20000 bytes come as a 16384-byte block and a 3616-byte block, then an empty block. READ?
  // must be logged before the first block, and CLOSE after the empty one.
  std::size_t first = at("> block 16384 bytes");
  EXPECT_LT(at("< READ?"), first);
  std::size_t second = at("> block 3616 bytes", first);
  std::size_t end = at("> block 0 bytes", second);
  at("< CLOSE", end);
}

TEST(SimTransport, EndsCleanlyOnSignalsAndOnEndOfInput) {
  // Each signal gets a fresh simulator with a client still connected. It must exit with status 0
  // within 3 s and log the signal as its reason.
  for (int sig : {SIGTERM, SIGINT}) {
    SimProcess sim({"--port", "0"});
    Line line = Line::Tcp(sim.port());  // an open client does not keep it alive
    sim.Signal(sig);
    auto status = sim.Wait(3000);
    ASSERT_TRUE(status) << sig;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << sig;
    EXPECT_NE(sim.Log().find("- exit: signal"), std::string::npos);
  }
  SimProcess sim({"--port", "0"});
  // Closing its standard input also ends it with status 0, with that reason logged.
  sim.CloseStdin();
  auto status = sim.Wait(3000);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_NE(sim.Log().find("- exit: standard input closed"), std::string::npos);
}

TEST(SimCommandLine, HelpNamesEveryOption) {
  // --help exits with 0, and every option name must appear in its standard output.
  Outcome o = RunSim({"--help"});
  EXPECT_EQ(o.status, 0);
  for (const char* option : {"--port",
                             "--bind",
                             "--pty",
                             "--model",
                             "--idn",
                             "--size",
                             "--tiff",
                             "--compression",
                             "--name-form",
                             "--block-size",
                             "--file-size",
                             "--preload",
                             "--render-to",
                             "--delay-after",
                             "--silent-after",
                             "--no-reply",
                             "--drop-after-bytes",
                             "--save-nothing",
                             "--one-client",
                             "--trickle",
                             "--trickle-us",
                             "--log",
                             "--exit-on-eof"}) {
    EXPECT_NE(o.out.find(option), std::string::npos) << option;
  }
}

TEST(SimCommandLine, BadOptionsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Usage errors: each must exit with status 2, put the quoted text in standard error and print
  // nothing on standard output.
  const Case cases[] = {
      {{}, "nothing to listen on"},
      {{"--port"}, "--port: missing value"},
      {{"--port", "abc"}, "--port: expected a number"},
      {{"--port", "70000"}, "--port: expected a number from 0 to 65535"},
      {{"--port", "0", "--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--port", "0", "--model", "7614"}, "--model: expected 7612A or 7613B"},
      {{"--port", "0", "--tiff", "jpeg"}, "--tiff: expected palette, rgb or bilevel"},
      {{"--port", "0", "--compression", "zip"}, "--compression: expected none, packbits or lzw"},
      {{"--port", "0", "--name-form", ".tif"}, "--name-form: expected _T, .TIF, both or lower"},
      {{"--port", "0", "--size", "640"}, "--size: expected WxH"},
      {{"--port", "0", "--size", "10x10"}, "--size (width): expected a number from 32"},
      {{"--port", "0", "--block-size", "0"}, "--block-size: expected a number from 1"},
      {{"--port", "0", "--block-size", "100,"}, "--block-size: expected a number"},
      {{"--port", "0", "--delay-after", "READ?"}, "--delay-after: expected CMD=MS"},
      {{"--port", "0", "--delay-after", "READ?=soon"}, "--delay-after: expected a number"},
      {{"--port", "0", "--silent-after", "READ?@0"}, "--silent-after: expected a number from 1"},
      {{"--port", "0", "--preload", "NAME"}, "--preload: expected NAME=FILE"},
      {{"--port", "0", "--trickle=yes"}, "--trickle: takes no value"},
      {{"--vxi11", "0", "--vxi11-max-recv", "8"}, "--vxi11-max-recv: expected a number from 16"},
  };
  for (const auto& c : cases) {
    Outcome o = RunSim(c.args);
    std::string label;
    // The arguments, joined by spaces, label a failing case.
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(o.status, 2) << label;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << label << "-> " << o.err;
    EXPECT_EQ(o.out, "") << label;
  }
}

TEST(SimCommandLine, APortmapperPortAlreadyTakenIsARunTimeError) {
  // Skipped when no 127.0.0.x address has port 111 free for both TCP and UDP.
  std::string why;
  auto host = testsupport::FreePortmapAddress(&why);
  if (!host) GTEST_SKIP() << why;
  // The first simulator holds port 111 on the address, so a second one there must fail at run time
  // with status 1 and name the portmapper's port.
  SimProcess first({"--vxi11", "0", "--bind", *host});
  Outcome second = RunSim({"--vxi11", "0", "--bind", *host});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("cannot listen on " + *host + ":111 (the portmapper's TCP port)"),
            std::string::npos)
      << second.err;
}

TEST(SimCommandLine, RunTimeErrorsExitWithOne) {
  // Run-time errors exit with 1, unlike the usage errors above, which exit with 2. The cases are
  // an unreadable preload file, a port already in use and a host name given to --bind.
  Outcome missing = RunSim({"--port", "0", "--preload", "X=/nonexistent/file"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read '/nonexistent/file'"), std::string::npos) << missing.err;

  // busy keeps the port, so a second simulator asking for the same one cannot listen.
  SimProcess busy({"--port", "0", "--bind", "127.0.0.1"});
  Outcome taken = RunSim({"--port", std::to_string(busy.port()), "--bind", "127.0.0.1"});
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.err.find("cannot listen on 127.0.0.1 port"), std::string::npos) << taken.err;

  Outcome badBind = RunSim({"--port", "0", "--bind", "localhost"});
  EXPECT_EQ(badBind.status, 1);
  EXPECT_NE(badBind.err.find("not a numeric address"), std::string::npos) << badBind.err;

  // An announcement needs an IPv4 address to name and a TCP service to announce.
  Outcome unbound = RunSim({"--port", "0", "--mdns", "sim"});
  EXPECT_EQ(unbound.status, 1);
  EXPECT_NE(unbound.err.find("--mdns needs --bind with an IPv4 address"), std::string::npos)
      << unbound.err;
  // --pty with --bind offers no TCP service, so there is nothing for --mdns to announce.
  Outcome nothing = RunSim({"--pty", "--bind", "127.0.0.1", "--mdns", "sim"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_NE(nothing.err.find("--mdns: nothing to announce"), std::string::npos) << nothing.err;
}

}  // namespace
}  // namespace simtest
