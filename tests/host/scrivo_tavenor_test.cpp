// scrivo as a program with the real add-in Tavenor: capturing analyzer-sim's screen over
// each bus, the user's failures, series, the window on an X server, and an installed copy
// run from another folder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "scrivo_program.h"
#include "support/files.h"
#include "support/portmap_address.h"
#include "support/private_registry.h"
#include "support/process.h"
#include "support/run.h"
#include "support/scoped_env.h"
#include "support/sim_process.h"
#include "support/sim_screen.h"
#include "support/temp_dir.h"
#include "support/x_server.h"

namespace hosttest {
namespace {

using namespace scrivotest;

#ifdef HAVE_TAVENOR

// A loopback port where nothing listens.
int ClosedPort() {
  // Binding to port 0 lets the kernel choose an unused loopback port; once it is read back, the
  // socket is closed, so connections to that port are refused.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Tavenor and the components it uses, registered by `scrivo register` from the build's list.

class Tavenor : public ::testing::Test {
 protected:
  // The scratch is made before `scrivo register`, so the registration goes into the private
  // registry; the simulator takes any free port, and its screen is read once for every test to
  // compare against.
  static void SetUpTestSuite() {
    scratch_ = new SuiteScratch;
    RunResult r = Scrivo({"register"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("registered " SCRIVO_LIB_DIR "/libTavenor.so"), std::string::npos)
        << r.out;
    sim_ = new testsupport::SimProcess({"--port", "0"});
    screen_ = new std::vector<uint32_t>(testsupport::SimScreen(scratch_->File("screen.tif")));
  }
  // Deleted in the reverse order of creation.
  static void TearDownTestSuite() {
    delete sim_;
    delete screen_;
    delete scratch_;
  }
  // Tests point the add-in elsewhere, so each one starts from the suite simulator's address.
  void SetUp() override { SetAddress(sim_->TcpAddress()); }
  static void SetAddress(const std::string& address) {
    RunResult r = Program(SCRIVO_BIN_DIR "/reg", {"set", kAddressKey, "I/O address", address});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static SuiteScratch* scratch_;
  static testsupport::SimProcess* sim_;
  static std::vector<uint32_t>* screen_;
};
SuiteScratch* Tavenor::scratch_ = nullptr;
testsupport::SimProcess* Tavenor::sim_ = nullptr;
std::vector<uint32_t>* Tavenor::screen_ = nullptr;

TEST_F(Tavenor, ListedWithTheHostsView) {
  RunResult r = Scrivo({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Tab-separated: ProgID, instrument, supported instruments and version.
  EXPECT_EQ(r.out, "Tavenor.IScrivo\t7612A/13B\t7612A 7613B\t1.0\n");
}

TEST_F(Tavenor, CapturesTheSimulatorsScreenAsPngAndAsBitmap) {
  ASSERT_FALSE(screen_->empty());
  for (const char* name : {"capture.png", "capture.bmp"}) {
    const std::string out = scratch_->File(name);
    RunResult r = Scrivo({"capture", "--batch", "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // An empty name gives the scratch folder, so the add-in's file must lie under the private
    // TMPDIR.
    ASSERT_NO_FATAL_FAILURE(ExpectCaptured(r, scratch_->File(""), "7613B"));
    auto lines = Lines(r.out);
    EXPECT_EQ(DiffersFromScreen(out, *screen_), "") << name;
    if (std::string(name).ends_with(".bmp")) {
      auto bytes = testsupport::ReadBytes(out);
      ASSERT_GT(bytes.size(), 28u);
      // Offset 28 is the header's bits-per-pixel field: 8 means the bitmap was copied without
      // conversion.
      EXPECT_EQ(bytes[28], 8) << "the add-in's 8-bit bitmap as it is";
    }
    // substr(12) drops the 12 characters of "BMPfilePath=", leaving the path the add-in reported.
    EXPECT_FALSE(std::ifstream(lines[1].substr(12))) << "the add-in's file, once copied, is gone";
  }
}

TEST_F(Tavenor, CapturesOverVxi11FromAnInstrumentThatTakesSmallWrites) {
  std::string why;
  // With no usable portmap address the test is skipped and says why.
  auto host = testsupport::FreePortmapAddress(&why);
  if (!host) GTEST_SKIP() << why;
  // A device that accepts only 16 bytes a write forces the longer commands to be sent in pieces.
  testsupport::SimProcess lan({"--vxi11", "0", "--bind", *host, "--vxi11-max-recv", "16"});
  SetAddress("TCPIP::" + *host + "::inst0::INSTR");
  for (const char* name : {"vxi11-1.png", "vxi11-2.png"}) {
    const std::string out = scratch_->File(name);
    RunResult r = Scrivo({"capture", "--batch", "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NO_FATAL_FAILURE(ExpectCaptured(r, scratch_->File(""), "7613B"));
    EXPECT_EQ(DiffersFromScreen(out, *screen_), "") << name;
  }
  // Commands longer than the instrument takes at once went in pieces, END on the last.
  std::string log = lan.Log();
  EXPECT_NE(log.find("device_write 16 bytes\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("refused"), std::string::npos) << log;
}

TEST_F(Tavenor, CapturesTwiceInARowOverHislipWithSmallMessages) {
  // 32 bytes a message leave 16 for data: the longer commands go in two messages.
  testsupport::SimProcess hislip({"--hislip", "0", "--hislip-max-message", "32"});
  SetAddress(hislip.HislipAddress());
  for (const char* name : {"hislip1.png", "hislip2.png"}) {
    const std::string out = scratch_->File(name);
    RunResult r = Scrivo({"capture", "--batch", "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NO_FATAL_FAILURE(ExpectCaptured(r, scratch_->File(""), "7613B"));
    EXPECT_EQ(DiffersFromScreen(out, *screen_), "") << name;
  }
  const std::string log = hislip.Log();
  EXPECT_NE(log.find("< SAVDTIF 'SCREEN'"), std::string::npos) << log;
  EXPECT_NE(log.find("hislip Data FFFFFF"), std::string::npos) << "no command was split: " << log;
  EXPECT_NE(log.find("hislip session 2 on connection 3"), std::string::npos) << log;
}

TEST_F(Tavenor, CancelInTheCaptureDialogEndsWithOne) {
  const std::string script = scratch_->File("cancel.respond");
  ASSERT_TRUE(testsupport::WriteFile(script, "modal frmSC_7612A click cmdCancel\n"));
  const std::string out = scratch_->File("cancelled.png");
  // Without --batch the add-in's dialog appears, and the script answers it with Cancel.
  RunResult r = Scrivo({"--respond", script, "capture", "--set", "showDialog=True", "--out", out});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Lines(r.out).at(0), "cancel=True");
  EXPECT_NE(r.err.find("respond: modal frmSC_7612A: click cmdCancel"), std::string::npos) << r.err;
  // No bytes at the output path, so no picture was written.
  EXPECT_FALSE(testsupport::ReadBytes(out).size()) << "no picture written";
}

TEST_F(Tavenor, AnAddressWhereNothingAnswersEndsWithOneAfterFourMessages) {
  SetAddress("TCPIP::127.0.0.1::" + std::to_string(ClosedPort()) + "::SOCKET");
  // The dialog hidden, the request tries the address four times.
  RunResult r = Scrivo({"capture", "--batch", "--set", "showDialog=False"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.out).at(0), "cancel=True");
  const std::string line = "[Pellion] Not a valid address, Set a valid I/O address or Cancel";
  // Four identical lines on standard error, one for each try.
  EXPECT_EQ(Lines(r.err), std::vector<std::string>(4, line)) << r.err;

  // The trace says why each open failed, which the message cannot (the request cleared
  // the stored address).
  SetAddress("TCPIP::127.0.0.1::" + std::to_string(ClosedPort()) + "::SOCKET");
  const std::string trace = scratch_->File("refused.trace");
  r = Scrivo({"capture", "--batch", "--set", "showDialog=False", "--trace", trace});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err).back(), "scrivo capture: the I/O trace is in " + trace);
  size_t refused = 0;
  for (const auto& event : Lines(testsupport::ReadFile(trace)))
    refused += event.find(" open: \"TCPIP::127.0.0.1::") != std::string::npos &&
               event.find("refused") != std::string::npos;
  // Each of the four tries must have an open refused on the loopback address in the trace.
  EXPECT_GE(refused, 4u) << testsupport::ReadFile(trace);
}

TEST_F(Tavenor, AWrongInstrumentInBatchModeIsSaidInOneLine) {
  // The simulator answers with a foreign identity, so the add-in finds the wrong instrument.
  testsupport::SimProcess other({"--port", "0", "--idn", "ACME,9999,1,1"});
  SetAddress(other.TcpAddress());
  RunResult r = Scrivo({"capture", "--batch", "--out", scratch_->File("wrong.png")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.out).at(0), "cancel=True");
  // All of standard error is this single line.
  EXPECT_EQ(r.err, "[Quorell Screen Capture] I/O address: " + other.TcpAddress() +
                       " | Not Connected | answered Cancel\n");
}

TEST_F(Tavenor, AnOutputThatCannotBeWrittenIsRefusedBeforeTheInstrumentIsAsked) {
  testsupport::SimProcess watched({"--port", "0"});
  SetAddress(watched.TcpAddress());
  RunResult r = Scrivo({"capture", "--batch", "--out", scratch_->File("none/screen.png")});
  // Status 2 with empty output; the simulator's log shows that no SAVDTIF was sent.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("there is no folder"), std::string::npos) << r.err;
  EXPECT_EQ(watched.Log().find("SAVDTIF"), std::string::npos) << watched.Log();
}

// A screen larger than six blocks arrives cut, and the converter cannot load it. The
// trace says what went and came and why the image would not load; without a trace,
// nothing is written.
TEST_F(Tavenor, ACutImageIsExplainedByTheTraceAndOnlyByIt) {
  // A 1024x768 uncompressed screen is larger than six blocks of 16384 bytes, that is 98304.
  testsupport::SimProcess big({"--port", "0", "--size", "1024x768", "--compression", "none"});
  SetAddress(big.TcpAddress());
  testsupport::TempDir here;
  const std::string trace = here / "io.trace";
  // Run inside `here`, so the relative trace and output paths resolve there; 2>&1 puts standard
  // error into r.out.
  RunResult r = testsupport::Run("cd " + Quote(here.path()) + " && " + Quote(kScrivo) +
                                 " capture --batch --trace io.trace --out cut.png 2>&1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("scrivo capture: the I/O trace is in " + trace), std::string::npos) << r.out;
  std::string text = testsupport::ReadFile(trace);
  for (const char* command : {"*idn?", "*cls", "CAT?", "STODMEMO", "SAVDTIF 'SCREEN'", "*OPC?",
                              "ROPEN 'SCREEN_T'", "READ?", "CLOSE"})
    EXPECT_NE(text.find("write \"" + std::string(command) + "\\n\""), std::string::npos)
        << command << " in\n"
        << text;
  size_t blocks = 0;
  // Moving `at` past each match stops the same block from being counted twice.
  for (size_t at = 0; (at = text.find("block 16384 bytes: ", at)) != std::string::npos; ++at)
    ++blocks;
  EXPECT_EQ(blocks, 6u) << text;
  EXPECT_NE(text.find("session opened on the TCP/IP bus"), std::string::npos) << text;
  EXPECT_NE(text.find("imaging: cannot load "), std::string::npos) << text;
  EXPECT_NE(text.find("cut at byte 98304 of "), std::string::npos) << "six blocks' worth\n" << text;

  testsupport::TempDir quiet;
  // With TMPDIR in `quiet`, any temporary file lands in the checked folder; the loop accepts only
  // files whose names start with "qrl", so no trace or picture is left there.
  testsupport::ScopedEnv tmp("TMPDIR", quiet.path());
  RunResult untraced = testsupport::Run("cd " + Quote(quiet.path()) + " && " + Quote(kScrivo) +
                                        " capture --batch 2>&1");
  EXPECT_EQ(untraced.status, 1);
  EXPECT_EQ(untraced.out.find("trace"), std::string::npos) << untraced.out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(quiet.path()))
    if (entry.is_regular_file()) {
      EXPECT_TRUE(entry.path().filename().string().starts_with("qrl")) << entry.path();
    }
}

TEST_F(Tavenor, ASeriesTakesEachFrameASecondApart) {
  testsupport::TempDir here;
  // %03n numbers the frames seq-001.png to seq-003.png; the trace is written to `here`.
  RunResult r = testsupport::Run("cd " + Quote(here.path()) + " && " + Quote(kScrivo) +
                                 " capture --batch --interval 1 --frames 3 --out 'seq-%03n.png'"
                                 " --trace frames.trace 2>/dev/null");
  ASSERT_EQ(r.status, 0) << r.out;
  // Five lines for each of the three frames, as ExpectCaptured checks for one.
  EXPECT_EQ(Lines(r.out).size(), 15u) << r.out;
  for (const char* name : {"seq-001.png", "seq-002.png", "seq-003.png"})
    EXPECT_EQ(DiffersFromScreen(here / name, *screen_), "") << name;
  // Each request's start and end as the trace has them ("frame N: request to ...", then
  // "frame N: cancel=..."): a request starts an interval after the one before started, or
  // at once when that one took longer; never an interval after it ended.
  auto ms = [](const std::string& line) {
    // Reads HH:MM:SS.mmm at the start of a line: "12:00:01.250" gives ((12 * 60 + 0) * 60 + 1) *
    // 1000 + 250 = 43201250.
    return ((std::stoi(line.substr(0, 2)) * 60 + std::stoi(line.substr(3, 2))) * 60 +
            std::stoi(line.substr(6, 2))) *
               1000.0 +
           std::stoi(line.substr(9, 3));
  };
  std::vector<double> starts, ends;
  for (const auto& line : Lines(testsupport::ReadFile(here / "frames.trace"))) {
    if (line.find(" scrivo: frame ") == std::string::npos) continue;
    (line.find(": request to ") != std::string::npos ? starts : ends).push_back(ms(line));
  }
  ASSERT_EQ(starts.size(), 3u);
  ASSERT_EQ(ends.size(), 3u);
  for (size_t i = 1; i < starts.size(); ++i) {
    const double gap = starts[i] - starts[i - 1], took = ends[i - 1] - starts[i - 1];
    EXPECT_GE(gap, 985) << "start to start (each line a few ms after its start)";
    // If the previous request took 1300 ms, the gap may be up to 1400; timing from its end would
    // give about 2300.
    EXPECT_LE(gap, std::max(1000.0, took) + 100) << "not from the end of the one before";
  }
}

TEST_F(Tavenor, AnUnregisteredProgIdEndsWithTwo) {
  // An unknown ProgID gives status 2, nothing on standard output and one line of error.
  RunResult r = Scrivo({"capture", "--batch", "Tavenor.Nothing"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
}

TEST_F(Tavenor, OnAnXServerTheWindowTheAddInsDialogAndTheDocumentAppear) {
  if (!testsupport::XServer::Installed())
    GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
  // A server of the test's own: xvfb-run -a picks its display by probing, which races with
  // the servers of tests running beside this one.
  testsupport::XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  testsupport::TempDir pictures;
  testsupport::XClient on(x);
  // host_pictures writes the window, the dialog and the captured screen into `pictures`.
  RunResult r =
      testsupport::Run(Quote(SCRIVO_BIN_DIR "/host_pictures") + " " + Quote(pictures.path()));
  ASSERT_EQ(r.status, 0) << r.out;
  QImage window(QString::fromStdString(pictures / "host-window.png"));
  QImage dialog(QString::fromStdString(pictures / "host-capture-dialog.png"));
  EXPECT_EQ(window.size(), QSize(960, 640));
  EXPECT_EQ(dialog.size(), QSize(544, 326)) << "8160 x 4890 twips at 96 dpi";
  // The document window shows the capture: the analyzer's dark screen fills its middle.
  QColor middle = window.pixelColor(window.width() * 3 / 5, window.height() / 2);
  EXPECT_LT(middle.lightness(), 80) << "not the capture: " << middle.name().toStdString();
  // The document window's title bar shows scrivo's icon: its bezel's grey, left of the title.
  bool icon = false;
  // Looks for the icon's grey in a 40 x 26 pixel area left of the document window's title.
  for (int y = 18; y < 44 && !icon; ++y)
    for (int x = 224; x < 264 && !icon; ++x) icon = window.pixelColor(x, y).name() == "#3b4452";
  EXPECT_TRUE(icon) << "no icon in the document window's title bar";
  EXPECT_EQ(DiffersFromScreen(pictures / "screen.png", *screen_), "");
}

TEST_F(Tavenor, AnInstalledCopyRunsFromAnyFolder) {
  testsupport::TempDir prefix, elsewhere;
  // Installs the build under a temporary prefix, and the copy is run from another temporary
  // folder.
  RunResult install =
      Program(CMAKE_COMMAND, {"--install", SCRIVO_BUILD_DIR, "--prefix", prefix.path()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const std::string scrivo = prefix / "bin/scrivo";
  // A registry of this test's own, apart from the suite's, so that register and unregister can be
  // compared with a snapshot.
  testsupport::PrivateRegistry own;
  auto run = [&](const std::string& args) {
    return testsupport::Run("cd " + Quote(elsewhere.path()) + " && " + Quote(scrivo) + " " + args);
  };
  auto everything = [&] {
    return Program(prefix / "lib/scrivo/bin/reg", {"list", "HKCR"}).out +
           Program(prefix / "lib/scrivo/bin/reg", {"list", "HKCU"}).out;
  };
  // A user key made before the snapshot must survive unregister, so unregister may not touch keys
  // it did not write.
  ASSERT_EQ(Program(prefix / "lib/scrivo/bin/reg", {"create", "HKCU\\Software\\Mine"}).status, 0);
  const std::string before = everything();
  RunResult reg = run("register");
  ASSERT_EQ(reg.status, 0) << reg.out;
  EXPECT_NE(reg.out.find("registered " + prefix.path() + "/lib/scrivo/lib/libTavenor.so"),
            std::string::npos)
      << reg.out;
  EXPECT_EQ(run("list").out, "Tavenor.IScrivo\t7612A/13B\t7612A 7613B\t1.0\n");
  ASSERT_EQ(Program(prefix / "lib/scrivo/bin/reg",
                    {"set", kAddressKey, "I/O address", sim_->TcpAddress()})
                .status,
            0);
  RunResult capture = run("capture --batch --out screen.png");
  EXPECT_EQ(capture.status, 0) << capture.out;
  EXPECT_EQ(DiffersFromScreen(elsewhere / "screen.png", *screen_), "");
  // The add-in's own settings are the user's, not the registration's.
  ASSERT_EQ(Program(prefix / "lib/scrivo/bin/reg", {"delete", "HKCU\\Software\\Quorell"}).status,
            0);
  RunResult unreg = run("unregister");
  EXPECT_EQ(unreg.status, 0) << unreg.out;
  // After unregister the two hives must list exactly as in the snapshot taken before register.
  EXPECT_EQ(everything(), before) << "the registry as it was before register";
  EXPECT_EQ(run("list").out,
            "scrivo list: no add-in is registered (scrivo register registers the installed ones "
            "for this user)\n");
}

#endif

}  // namespace
}  // namespace hosttest
