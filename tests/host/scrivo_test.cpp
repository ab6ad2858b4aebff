// scrivo as a program: the commands against the test add-in, the real add-in Tavenor
// capturing analyzer-sim's screen, windows answered from another process through a
// responder script, and an installed copy run from another folder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <tiffio.h>
#include <unistd.h>

#include <QImage>
#include <optional>
#include <sstream>

#include "host_fixture.h"
#include "support/files.h"
#include "support/portmap_address.h"
#include "support/private_registry.h"
#include "support/run.h"
#include "support/scoped_env.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/x_server.h"

namespace hosttest {
namespace {

using testsupport::Quote;
using testsupport::RunResult;

const std::string kScrivo = SCRIVO_BIN_DIR "/scrivo";
const std::string kAddressKey = "HKCU\\Software\\Quorell\\Orvana\\Scrivo\\7612A/13B";

RunResult Program(const std::string& program, const std::vector<std::string>& args) {
  return testsupport::Run(program, args, {.timeout_ms = 60000});
}
RunResult Scrivo(const std::vector<std::string>& args) { return Program(kScrivo, args); }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of a capture that succeeded; of BMPfilePath only its start is known.
void ExpectCaptured(const RunResult& r, const std::string& pathStart, const std::string& menuName) {
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "cancel=False");
  EXPECT_TRUE(lines[1].starts_with("BMPfilePath=" + pathStart)) << lines[1];
  EXPECT_EQ(lines[2], "ModifiedMenuName=" + menuName);
  EXPECT_EQ(lines[3], "DataType=32");
  EXPECT_EQ(lines[4], "ActionType=1");
}

// A private registry and temporary folder (TMPDIR) for one suite's programs.
class Scratch {
 public:
  std::string File(const std::string& name) const { return registry.dir().File(name); }
  testsupport::PrivateRegistry registry;

 private:
  testsupport::ScopedEnv tmpdir_{"TMPDIR", registry.dir().path()};
};

class ScrivoProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new Scratch;
    RunResult r = Program(SCRIVO_BIN_DIR "/regsvr", {PROBE_LIBRARY});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() { delete scratch_; }
  static Scratch* scratch_;
};
Scratch* ScrivoProgram::scratch_ = nullptr;

TEST_F(ScrivoProgram, CapturePrintsTheOutcomeLinesAndWritesThePicture) {
  const std::string out = scratch_->File("probe.png");
  RunResult r = Scrivo({"capture", "--batch", "--set", "RegistryKey=Lab", "--out", out, kProbe});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_NO_FATAL_FAILURE(ExpectCaptured(r, scratch_->File("probe"), "Probe Lab"));
  EXPECT_EQ(DiffersFromProbe(QImage(QString::fromStdString(out), "PNG")), "");
}

TEST_F(ScrivoProgram, ListShowsEachAddInOnALine) {
  RunResult r = Scrivo({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "HostProbe.Probe\tProbe Instrument\tP1 P2\t2.5\n");
}

TEST_F(ScrivoProgram, AResponderScriptAnswersTheAddInsWindow) {
  const std::string script = scratch_->File("cancel.respond");
  ASSERT_TRUE(testsupport::WriteFile(script, "modal frmProbe click cmdCancel\n"));
  RunResult r = Scrivo({"--respond", script, "capture", "--set", "showDialog=True", kProbe});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Lines(r.out).at(0), "cancel=True");
  EXPECT_NE(r.err.find("respond: modal frmProbe: click cmdCancel"), std::string::npos) << r.err;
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
  for (const auto& c : cases) {
    RunResult r = Scrivo(c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  RunResult help = Scrivo({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("scrivo capture [--batch]"), std::string::npos);
  RunResult window = testsupport::Run("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                      Quote(kScrivo) + " 2>&1");
  EXPECT_EQ(window.status, 2);
  EXPECT_NE(window.out.find("scrivo: no display"), std::string::npos) << window.out;
}

#ifdef HAVE_TAVENOR

// The analyzer's screen as analyzer-sim draws it, 0xRRGGBB per pixel, top row first.
std::vector<uint32_t> SimScreen(const std::string& tiff) {
  RunResult r = testsupport::RunSim({"--render-to", tiff});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<uint32_t> pixels;
  TIFF* t = TIFFOpen(tiff.c_str(), "r");
  if (!t) return pixels;
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
  if (TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
    for (uint32_t p : raster) pixels.push_back(TIFFGetR(p) << 16 | TIFFGetG(p) << 8 | TIFFGetB(p));
  TIFFClose(t);
  return pixels;
}

// Empty when the picture file shows exactly the simulator's screen.
std::string DiffersFromScreen(const std::string& file, const std::vector<uint32_t>& screen) {
  QImage image(QString::fromStdString(file));
  if (image.isNull()) return "cannot read " + file;
  if (static_cast<size_t>(image.width()) * image.height() != screen.size())
    return "size " + std::to_string(image.width()) + "x" + std::to_string(image.height());
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) != screen[static_cast<size_t>(y) * image.width() + x])
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
  return {};
}

// A loopback port where nothing listens.
int ClosedPort() {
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
  static void SetUpTestSuite() {
    scratch_ = new Scratch;
    RunResult r = Scrivo({"register"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("registered " SCRIVO_LIB_DIR "/libTavenor.so"), std::string::npos)
        << r.out;
    sim_ = new testsupport::SimProcess({"--port", "0"});
    screen_ = new std::vector<uint32_t>(SimScreen(scratch_->File("screen.tif")));
  }
  static void TearDownTestSuite() {
    delete sim_;
    delete screen_;
    delete scratch_;
  }
  void SetUp() override { SetAddress(sim_->TcpAddress()); }
  static void SetAddress(const std::string& address) {
    RunResult r = Program(SCRIVO_BIN_DIR "/reg", {"set", kAddressKey, "I/O address", address});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static Scratch* scratch_;
  static testsupport::SimProcess* sim_;
  static std::vector<uint32_t>* screen_;
};
Scratch* Tavenor::scratch_ = nullptr;
testsupport::SimProcess* Tavenor::sim_ = nullptr;
std::vector<uint32_t>* Tavenor::screen_ = nullptr;

TEST_F(Tavenor, ListedWithTheHostsView) {
  RunResult r = Scrivo({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Tavenor.IScrivo\t7612A/13B\t7612A 7613B\t1.0\n");
}

TEST_F(Tavenor, CapturesTheSimulatorsScreenAsPngAndAsBitmap) {
  ASSERT_FALSE(screen_->empty());
  for (const char* name : {"capture.png", "capture.bmp"}) {
    const std::string out = scratch_->File(name);
    RunResult r = Scrivo({"capture", "--batch", "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NO_FATAL_FAILURE(ExpectCaptured(r, scratch_->File(""), "7613B"));
    auto lines = Lines(r.out);
    EXPECT_EQ(DiffersFromScreen(out, *screen_), "") << name;
    if (std::string(name).ends_with(".bmp")) {
      EXPECT_EQ(testsupport::ReadBytes(out), testsupport::ReadBytes(lines[1].substr(12)))
          << "the add-in's bitmap as it is";
    }
  }
}

TEST_F(Tavenor, CapturesOverVxi11FromAnInstrumentThatTakesSmallWrites) {
  std::string why;
  auto host = testsupport::FreePortmapAddress(&why);
  if (!host) GTEST_SKIP() << why;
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
  RunResult r = Scrivo({"--respond", script, "capture", "--set", "showDialog=True", "--out", out});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Lines(r.out).at(0), "cancel=True");
  EXPECT_NE(r.err.find("respond: modal frmSC_7612A: click cmdCancel"), std::string::npos) << r.err;
  EXPECT_FALSE(testsupport::ReadBytes(out).size()) << "no picture written";
}

TEST_F(Tavenor, AnAddressWhereNothingAnswersEndsWithOneAfterFourMessages) {
  SetAddress("TCPIP::127.0.0.1::" + std::to_string(ClosedPort()) + "::SOCKET");
  // Standard error as a user sees it, without a sanitizer build's closing statistics.
  const char* lsan = getenv("LSAN_OPTIONS");
  testsupport::ScopedEnv quiet("LSAN_OPTIONS",
                               std::string(lsan ? lsan : "") + ":print_suppressions=0");
  RunResult r = Scrivo({"capture", "--batch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.out).at(0), "cancel=True");
  const std::string line = "[Pellion] Not a valid address, Set a valid I/O address or Cancel";
  EXPECT_EQ(Lines(r.err), std::vector<std::string>(4, line)) << r.err;
}

TEST_F(Tavenor, AnUnregisteredProgIdEndsWithTwo) {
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
  RunResult r =
      testsupport::Run("QT_QPA_PLATFORM=xcb DISPLAY=" + x.display() + " " +
                       Quote(SCRIVO_BIN_DIR "/host_pictures") + " " + Quote(pictures.path()));
  ASSERT_EQ(r.status, 0) << r.out;
  QImage window(QString::fromStdString(pictures / "host-window.png"));
  QImage dialog(QString::fromStdString(pictures / "host-capture-dialog.png"));
  EXPECT_EQ(window.size(), QSize(960, 640));
  EXPECT_EQ(dialog.size(), QSize(544, 326)) << "8160 x 4890 twips at 96 dpi";
  // The document window shows the capture: the analyzer's dark screen fills its middle.
  QColor middle = window.pixelColor(window.width() * 3 / 5, window.height() / 2);
  EXPECT_LT(middle.lightness(), 80) << "not the capture: " << middle.name().toStdString();
  EXPECT_EQ(DiffersFromScreen(pictures / "screen.png", *screen_), "");
}

TEST_F(Tavenor, AnInstalledCopyRunsFromAnyFolder) {
  testsupport::TempDir prefix, elsewhere;
  RunResult install =
      Program(CMAKE_COMMAND, {"--install", SCRIVO_BUILD_DIR, "--prefix", prefix.path()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const std::string scrivo = prefix / "bin/scrivo";
  testsupport::PrivateRegistry own;
  auto run = [&](const std::string& args) {
    return testsupport::Run("cd " + Quote(elsewhere.path()) + " && " + Quote(scrivo) + " " + args);
  };
  RunResult reg = run("register");
  ASSERT_EQ(reg.status, 0) << reg.out;
  EXPECT_NE(reg.out.find("registered " + prefix.path() + "/lib/libTavenor.so"), std::string::npos)
      << reg.out;
  EXPECT_EQ(run("list").out, "Tavenor.IScrivo\t7612A/13B\t7612A 7613B\t1.0\n");
  ASSERT_EQ(
      Program(prefix / "bin/reg", {"set", kAddressKey, "I/O address", sim_->TcpAddress()}).status,
      0);
  RunResult capture = run("capture --batch --out screen.png");
  EXPECT_EQ(capture.status, 0) << capture.out;
  EXPECT_EQ(DiffersFromScreen(elsewhere / "screen.png", *screen_), "");
  RunResult unreg = run("unregister");
  EXPECT_EQ(unreg.status, 0) << unreg.out;
  EXPECT_EQ(run("list").out, "");
}

#endif

}  // namespace
}  // namespace hosttest
