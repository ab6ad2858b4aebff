// The shared test helpers themselves: what the other tests take on trust.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>

#include "support/files.h"
#include "support/private_registry.h"
#include "support/process.h"
#include "support/regsvr.h"
#include "support/run.h"
#include "support/scoped_env.h"
#include "support/sim_process.h"
#include "support/sim_transcript.h"
#include "support/temp_dir.h"
#include "support/x_server.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Two folders that exist at once must differ and start empty; the string with an embedded NUL
// checks that Write and ReadFile keep every byte.
TEST(TempDir, IsFreshAndGoesWithEverythingInIt) {
  std::string path;
  {
    TempDir a, b;
    path = a.path();
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(a.Entries().empty());
    fs::create_directory(a / "sub");
    EXPECT_EQ(ReadFile(a.Write("sub/f", std::string("x\0y", 3))), std::string("x\0y", 3));
    EXPECT_EQ(ReadBytes(a.Write("g", std::vector<std::uint8_t>{0, 255})),
              (std::vector<std::uint8_t>{0, 255}));
    // Entries lists only direct children: "sub" and "g" make 2, and sub/f is not counted.
    EXPECT_EQ(a.Entries().size(), 2u);
  }
  // Once the folder is gone, reading gives empty text and writing into it reports failure.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(ReadFile(path + "/g"), "");
  EXPECT_FALSE(WriteFile(path + "/g", "no folder"));
}

// Clearing hides the outer value, an inner set is undone back to absent, and the outer value comes
// back last.
TEST(ScopedEnv, SetsOrClearsAndPutsBackWhatWasThere) {
  setenv("SCRIVO_SCOPED", "outer", 1);
  {
    ScopedEnv cleared("SCRIVO_SCOPED", std::nullopt);
    EXPECT_EQ(getenv("SCRIVO_SCOPED"), nullptr);
    {
      ScopedEnv set("SCRIVO_SCOPED", "inner");
      EXPECT_STREQ(getenv("SCRIVO_SCOPED"), "inner");
    }
    EXPECT_EQ(getenv("SCRIVO_SCOPED"), nullptr);
  }
  EXPECT_STREQ(getenv("SCRIVO_SCOPED"), "outer");
  unsetenv("SCRIVO_SCOPED");
  {
    // An empty value sets the variable to empty text, unlike nullopt, and is removed afterwards
    // because it was absent before.
    ScopedEnv empty("SCRIVO_SCOPED", "");
    EXPECT_STREQ(getenv("SCRIVO_SCOPED"), "");
  }
  EXPECT_EQ(getenv("SCRIVO_SCOPED"), nullptr);
}

// Each PrivateRegistry points COMRT_REGISTRY at a file in its own folder and restores the previous
// value, or absence, when it goes.
TEST(PrivateRegistry, SetsTheVariableAndPutsItBack) {
  setenv("COMRT_REGISTRY", "/outer.db", 1);
  {
    PrivateRegistry outer;
    EXPECT_EQ(getenv("COMRT_REGISTRY"), outer.file());
    EXPECT_EQ(fs::path(outer.file()).parent_path(), outer.dir().path());
    {
      PrivateRegistry inner;
      EXPECT_EQ(getenv("COMRT_REGISTRY"), inner.file());
    }
    EXPECT_EQ(getenv("COMRT_REGISTRY"), outer.file());
  }
  EXPECT_STREQ(getenv("COMRT_REGISTRY"), "/outer.db");
  unsetenv("COMRT_REGISTRY");
  { PrivateRegistry registry; }
  EXPECT_EQ(getenv("COMRT_REGISTRY"), nullptr);
}

TEST(Regsvr, RegistersIntoThePrivateRegistryAndNamesWhatFailed) {
  PrivateRegistry registry;
  const std::string library = SCRIVO_LIB_DIR "/libInstrumentIO.so";
  EXPECT_EQ(RegisterServers({library}), "");
  EXPECT_TRUE(fs::exists(registry.file()));
  EXPECT_EQ(Regsvr(library, true).status, 0);

  // The second entry fails, so registration stops there; the message begins with that path and
  // carries regsvr's own complaint from its merged error stream.
  std::string failure = RegisterServers({library, "/nonexistent/libNone.so", library});
  EXPECT_EQ(failure.rfind("/nonexistent/libNone.so: ", 0), 0u) << failure;
  EXPECT_NE(failure.find("regsvr: /nonexistent/libNone.so"), std::string::npos) << failure;
}

TEST(Run, ProgramWithArgumentsKeepsStreamsApartOrTogether) {
  RunResult r = testsupport::Run("/bin/sh", {"-c", "printf 'a b'; echo oops >&2; exit 3"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "a b");
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_FALSE(r.timedOut);

  // Merged, the lines keep the order written and err stays empty; "it's" reaches sh as $0
  // unchanged, with no shell quoting in between.
  r = testsupport::Run("/bin/sh", {"-c", "echo 1; echo 2 >&2; echo 3", "it's"},
                       {.mergeErrors = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1\n2\n3\n");
  EXPECT_EQ(r.err, "");

  r = testsupport::Run("/bin/cat", {});  // standard input is empty
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");

  // A program that cannot be started is expected to report status 127.
  r = testsupport::Run("/nonexistent/program", {});
  EXPECT_EQ(r.status, 127);
}

// The text holds a quote, double quotes, $HOME, backticks and a backslash; single quoting keeps
// them all literal, and E follows on the merged output.
TEST(Run, ShellLineTogetherAndQuoting) {
  std::string odd = "it's \"$HOME\" `x` \\";
  RunResult r = testsupport::Run("printf '%s' " + Quote(odd) + "; echo E >&2; exit 4");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, odd + "E\n");
}

// sh prints "started" and then becomes sleep, which keeps the pipe open; after 200 ms the child is
// killed, and what it printed is kept.
TEST(Run, KillsAProgramPastItsTimeOut) {
  auto start = std::chrono::steady_clock::now();
  RunResult r =
      testsupport::Run("/bin/sh", {"-c", "echo started; exec sleep 30"}, {.timeoutMs = 200});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "started\n");
}

TEST(Process, WaitsSignalsAndReapsOnDestruction) {
  pid_t pid;
  {
    // Leaving the scope must end a child that would sleep for 30 s, and Wait(50) gives nullopt
    // while it runs.
    Process p("/bin/sleep", {"30"});
    pid = p.pid();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(p.Wait(50));
  }
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);  // already reaped, not a zombie

  Process ignores("/bin/sh", {"-c", "trap '' TERM; echo ready; exec sleep 30"}, {.output = true});
  char c;
  ASSERT_EQ(read(ignores.output(), &c, 1), 1);  // the trap is set
  auto start = std::chrono::steady_clock::now();
  // The shell ignores SIGTERM, so Stop must fall back to SIGKILL once the 200 ms grace ends.
  ignores.Stop(200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(ignores.pid(), -1);

  Process cat("/bin/cat", {}, {.input = true});
  // Closing input gives cat end of file, so it exits 0, and the second call must answer from the
  // saved status.
  cat.CloseInput();
  EXPECT_EQ(cat.ExitCode(), 0);
  EXPECT_EQ(cat.ExitCode(), 0);  // asked again after reaping
}

// "two" arrives split as "tw" and "o\n" 0.2 s apart, so ReadLines must join the pieces before
// handing the line over.
TEST(Process, ReadsWholeLinesUntilToldToStop) {
  Process pieces("/bin/sh", {"-c", "printf 'one\\ntw'; sleep 0.2; printf 'o\\nthree\\n'"},
                 {.output = true});
  std::vector<std::string> lines;
  std::string text;
  EXPECT_TRUE(pieces.ReadLines(
      [&](const std::string& line) {
        lines.push_back(line);
        return line == "two";
      },
      10000, &text));
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  // Only a prefix is checked, because "three\n" may already have been read into text after the
  // line that ended the reading.
  EXPECT_EQ(text.rfind("one\ntwo\n", 0), 0u) << text;

  auto never = [](const std::string&) { return false; };
  Process ends("/bin/sh", {"-c", "echo a; echo b"}, {.output = true});
  // The output ends before the callback ever returns true; for the silent sleep, the 200 ms
  // time-out is what makes the result false.
  EXPECT_FALSE(ends.ReadLines(never, 10000));
  Process silent("/bin/sleep", {"30"}, {.output = true});
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(silent.ReadLines(never, 200));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(SimProcess, AnnouncesPortAndPtyAndEnds) {
  // --port 0 lets the system pick a free port, so the announced one is positive.
  SimProcess sim({"--port", "0", "--pty"});
  EXPECT_GT(sim.port(), 0);
  EXPECT_EQ(sim.TcpAddress(), "TCPIP::127.0.0.1::" + std::to_string(sim.port()) + "::SOCKET");
  EXPECT_EQ(sim.pty().rfind("/dev/", 0), 0u) << sim.pty();
  EXPECT_EQ(sim.PtyAddress(), "ASRL" + sim.pty() + "::INSTR");
  EXPECT_TRUE(fs::is_directory(sim.dir()));
  // Closing stdin must make the simulator exit normally, not by a signal, within 5 s.
  sim.CloseStdin();
  auto status = sim.Wait(5000);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
}

// The simulator quits on the unknown option before announcing, so the constructor throws; RunSim
// keeps the streams apart, so the complaint lands only in err.
TEST(SimProcess, TellsWhenItDoesNotAnnounce) {
  EXPECT_THROW(SimProcess({"--port", "0", "--no-such-option"}), std::runtime_error);
  RunResult r = RunSim({"--no-such-option"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err, "");
}

TEST(SimTranscript, ReadsTimesDirectionsAndWholeTexts) {
  const std::string log =
      "     0.125 - connection 1 from 127.0.0.1\n"
      "     1.500 < ROPEN 'SCREEN_T'\n"
      "     2.250 > 0,\"No error\"\n"
      "not a transcript line\n"
      "  1000.000 <  READ?\n";
  // Of the five lines, the one that does not begin with a number is skipped, which leaves four,
  // two of them commands.
  auto lines = Transcript(log);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].dir, '-');
  EXPECT_EQ(lines[0].text, "connection 1 from 127.0.0.1");
  EXPECT_EQ(lines[2].dir, '>');
  EXPECT_EQ(lines[2].text, "0,\"No error\"");
  auto commands = Commands(log);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_DOUBLE_EQ(commands[0].ms, 1.5);
  EXPECT_DOUBLE_EQ(commands[1].ms, 1000);
  // One space separates; any more belong to the text.
  EXPECT_EQ(CommandTexts(log), (std::vector<std::string>{"ROPEN 'SCREEN_T'", " READ?"}));
}

TEST(XServer, EachHasADisplayOfItsOwnThatGoesWithIt) {
  if (!XServer::Installed()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
  std::string socket;
  {
    XServer a, b("640x480x24");
    ASSERT_EQ(a.display().rfind(':', 0), 0u) << a.display();
    ASSERT_EQ(b.display().rfind(':', 0), 0u) << b.display();
    EXPECT_NE(a.display(), b.display());
    // A display ":N" listens on the socket /tmp/.X11-unix/XN, which must be gone once the server
    // object is.
    socket = "/tmp/.X11-unix/X" + a.display().substr(1);
    EXPECT_TRUE(fs::exists(socket)) << socket;
  }
  EXPECT_FALSE(fs::exists(socket)) << "the server outlived its object";
}

}  // namespace
}  // namespace testsupport

// Checks the seal that the sealed main sets up: every interface listed must be loopback.
TEST(SealedMain, TestsRunInANetworkNamespaceOfTheirOwnWithOnlyLoopbackUp) {
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  bool loopbackUp = false;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    EXPECT_STREQ(i->ifa_name, "lo") << "an interface to the machine's networks";
    // getifaddrs can list one interface several times, once per address family, so loopback counts
    // as up if any of its entries has IFF_UP.
    if (std::string(i->ifa_name) == "lo") loopbackUp = loopbackUp || (i->ifa_flags & IFF_UP);
  }
  freeifaddrs(list);
  EXPECT_TRUE(loopbackUp);
}
