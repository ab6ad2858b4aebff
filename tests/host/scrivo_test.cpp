// scrivo as a program, with the test add-in: its commands and their failures, and windows
// answered from another process through a responder script.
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

#include "host_fixture.h"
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

// Runs scrivo as a separate program and checks its exit status and the exact text it writes to
// standard output and standard error. SetUpTestSuite registers the probe library with regsvr once,
// before any test. Every test then shares one scratch area that lives until TearDownTestSuite. The
// tests cover a batch capture, the add-in list, a responder script that clicks a button on the
// add-in's form, Ctrl-C during a timed series, and usage, display and registry failures, each of
// which must exit with status 2.
class ScrivoProgram : public ::testing::Test {
 protected:
  // Registration happens once for the whole suite, and every capture and list test depends on the
  // probe being registered; if regsvr exits nonzero, its output and error text go into the failure
  // message.
  static void SetUpTestSuite() {
    // Created before the registration assertion, so it already exists if that assertion ends setup
    // early.
    scratch_ = new SuiteScratch;
    RunResult r = Program(SCRIVO_BIN_DIR "/regsvr", {PROBE_LIBRARY});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() { delete scratch_; }
  // Shared by every test; owned by the suite from SetUpTestSuite until TearDownTestSuite deletes
  // it.
  static SuiteScratch* scratch_;
};
SuiteScratch* ScrivoProgram::scratch_ = nullptr;

TEST_F(ScrivoProgram, CapturePrintsTheOutcomeLinesAndWritesThePicture) {
  const std::string out = scratch_->File("probe.png");
  // The RegistryKey=Lab setting is what produces the "Probe Lab" caption that ExpectCaptured
  // checks below.
  RunResult r = Scrivo({"capture", "--batch", "--set", "RegistryKey=Lab", "--out", out, kProbe});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "[Probe] Take the probe's picture? | answered OK\n")
      << "batch mode shows the add-in's dialog and says what it answered";
  ASSERT_NO_FATAL_FAILURE(ExpectCaptured(r, scratch_->File("probe"), "Probe Lab"));
  EXPECT_EQ(DiffersFromProbe(QImage(QString::fromStdString(out), "PNG")), "");
}

TEST_F(ScrivoProgram, ListShowsEachAddInOnALine) {
  RunResult r = Scrivo({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  // One tab-separated line per registered add-in; only the probe is registered, so exactly one
  // line is expected.
  EXPECT_EQ(r.out, "HostProbe.Probe\tProbe Instrument\tP1 P2\t2.5\n");
}

TEST_F(ScrivoProgram, AResponderScriptAnswersTheAddInsWindow) {
  const std::string script = scratch_->File("cancel.respond");
  ASSERT_TRUE(testsupport::WriteFile(script, "modal frmProbe click cmdCancel\n"));
  // showDialog=True makes the add-in show frmProbe, and the script cancels it; the program then
  // exits with 1, prints cancel=True first, and logs the responder's click to standard error.
  RunResult r = Scrivo({"--respond", script, "capture", "--set", "showDialog=True", kProbe});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Lines(r.out).at(0), "cancel=True");
  EXPECT_NE(r.err.find("respond: modal frmProbe: click cmdCancel"), std::string::npos) << r.err;
}

TEST_F(ScrivoProgram, CtrlCEndsASeriesAfterTheFrameUnderWay) {
  testsupport::TempDir here;
  // The %n in the output pattern numbers the frames, so the first two frames must appear as
  // f-1.bmp and f-2.bmp.
  testsupport::Process series(kScrivo,
                              {"capture", "--batch", "--interval", "0.2", "--set",
                               "showDialog=False", "--out", here / "f-%n.bmp", kProbe},
                              {.output = true, .errors = true});
  int frames = 0;
  // The predicate stops reading as soon as the second "cancel=False" line arrives; the wait is
  // limited to 20000.
  ASSERT_TRUE(series.ReadLines(
      [&](const std::string& line) { return line == "cancel=False" && ++frames == 2; }, 20000));
  // Ctrl-C arrives while a later frame may be under way; the program must still exit with 0 within
  // 5000 and leave both finished pictures.
  series.Signal(SIGINT);
  ASSERT_TRUE(series.Wait(5000).has_value()) << "still running after Ctrl-C";
  EXPECT_EQ(series.ExitCode(), 0) << "every frame taken had its picture";
  char err[512] = {};
  // At most 511 bytes are read into the zeroed buffer, so it stays NUL-terminated for
  // EXPECT_STREQ.
  EXPECT_GT(read(series.errors(), err, sizeof err - 1), 0);
  EXPECT_STREQ(err, "scrivo capture: interrupted\n");
  EXPECT_TRUE(std::ifstream(here / "f-1.bmp") && std::ifstream(here / "f-2.bmp"));
}

TEST_F(ScrivoProgram, UsageErrorsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"frobnicate"}, "scrivo: unknown command frobnicate"},
      {{"--respond", scratch_->File("none"), "capture"}, "cannot read the responder script"},
      {{"capture", "No.Such.AddIn"}, "scrivo capture: No.Such.AddIn is not registered"},
      {{"list", "extra"}, "scrivo list: takes no arguments"},
  };
  // Each case must exit with 2, and its standard error must contain the case's message.
  for (const auto& c : cases) {
    RunResult r = Scrivo(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // --help is not a usage error: it exits with 0 and prints the usage text on standard output.
  RunResult help = Scrivo({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("scrivo capture [--batch]"), std::string::npos);
  // No display, and one that cannot be reached: one line each, not Qt's abort.
  struct Display {
    std::string env, line;
  } displays[] = {
      {"env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM", "scrivo: no display"},
      {"env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:97",
       "scrivo: cannot reach the display DISPLAY=:97"},
      {"env -u WAYLAND_DISPLAY DISPLAY=:97 QT_QPA_PLATFORM=xcb",
       "scrivo: cannot reach the display DISPLAY=:97"},
  };
  for (const auto& d : displays) {
    // The shell's env removes or overrides the display variables, and 2>&1 merges both streams, so
    // the whole output must be a single line that starts with the expected message.
    RunResult window = testsupport::Run(d.env + " " + Quote(kScrivo) + " 2>&1");
    EXPECT_EQ(window.status, 2) << d.env;
    EXPECT_EQ(Lines(window.out).size(), 1u) << window.out;
    EXPECT_TRUE(window.out.starts_with(d.line)) << window.out;
  }
}

TEST_F(ScrivoProgram, AGarbageRegistryIsNamedAsSuch) {
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::WriteFile(dir / "registry.db", std::string(4096, 'x')));
  // COMRT_REGISTRY points scrivo at the 4096 bytes of 'x' only while garbage is in scope.
  testsupport::ScopedEnv garbage("COMRT_REGISTRY", dir / "registry.db");
  RunResult r = Scrivo({"capture", "--batch"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find("file is not a registry"), std::string::npos) << r.err;
  // The message must call the file a bad registry and not report the add-in as unregistered; the
  // unchanged size shows that scrivo did not rewrite the file.
  EXPECT_EQ(r.err.find("not registered"), std::string::npos) << r.err;
  EXPECT_EQ(testsupport::ReadBytes(dir / "registry.db").size(), 4096u) << "left as it was";
}

}  // namespace
}  // namespace hosttest
