// The screen capture against analyzer-sim: the command sequence and its waits from the
// simulator's transcript, the block transfer, the error path, and the bitmap it leaves.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "capture/mod7612ABMP.h"
#include "capture/modTempFileName.h"
#include "capture_fixture.h"
#include "com/errorinfo.h"
#include "imaging/imaging.h"
#include "os/os.h"
#include "support/files.h"

namespace capturetest {
namespace {

using testsupport::ReadBytes;
using testsupport::SimProcess;

const std::string kErrorPrefix = "Unable to load image file. \r\n";

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The display TIFF the simulator makes with these options.
std::vector<std::uint8_t> RenderedTiff(const testsupport::TempDir& dir,
                                       std::vector<std::string> options) {
  std::string path = dir / "rendered.tif";
  options.insert(options.end(), {"--render-to", path});
  auto r = testsupport::RunSim(options);
  EXPECT_EQ(r.status, 0) << r.err;
  return ReadBytes(path);
}

// An 8-bit Windows bitmap whose pixels are exactly those of the TIFF.
void ExpectBitmapOf(const std::string& bitmapPath, const std::vector<std::uint8_t>& tiff,
                    const testsupport::TempDir& dir) {
  auto bytes = ReadBytes(bitmapPath);
  ASSERT_GE(bytes.size(), 54u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  EXPECT_EQ(bytes[28] | bytes[29] << 8, 8) << "bits per pixel";
  std::string tiffPath = dir.Write("expected.tif", tiff);
  ImgBitmap expected{}, actual{};
  ASSERT_EQ(ImgLoadBitmap(tiffPath.c_str(), &expected, 24, IMG_ORDER_RGB, 0), IMG_SUCCESS);
  ASSERT_EQ(ImgLoadBitmap(bitmapPath.c_str(), &actual, 24, IMG_ORDER_RGB, 0), IMG_SUCCESS);
  EXPECT_EQ(actual.width, expected.width);
  EXPECT_EQ(actual.height, expected.height);
  int differing = 0;
  if (actual.width == expected.width && actual.height == expected.height) {
    for (int y = 0; y < actual.height; ++y)
      differing += std::memcmp(actual.bits + y * actual.stride, expected.bits + y * expected.stride,
                               static_cast<size_t>(actual.width) * 3) != 0;
  }
  EXPECT_EQ(differing, 0) << "rows that differ";
  ImgFreeBitmap(&expected);
  ImgFreeBitmap(&actual);
}

// The simulator logs a command when it gets round to reading it. On a busy machine (two
// cores shared by builds under the sanitizers) that has lagged the arrival by up to ~30 ms
// more for one command than for the next, so its transcript shows each pause less that
// lag; the exact bound is checked on the times taken as the capture sends.
constexpr double kSimulatorLagMs = 50;

// The waits the sequence must keep, between commands timed `slackMs` short at worst.
void ExpectWaits(const std::vector<Line>& commands, double slackMs) {
  for (size_t i = 0; i + 1 < commands.size(); ++i) {
    const Line& c = commands[i];
    const Line& next = commands[i + 1];
    double gap = next.ms - c.ms;
    SCOPED_TRACE(c.text + " then " + next.text);
    if (StartsWith(c.text, "PURG ")) {
      EXPECT_EQ(next.text, "*OPC?");
      EXPECT_GE(gap, 100.0 - slackMs);
    } else if (StartsWith(c.text, "SAVDTIF ")) {
      EXPECT_EQ(next.text, "*OPC?");
      EXPECT_GE(gap, 500.0 - slackMs);
    } else if (c.text == "READ?") {
      EXPECT_GE(gap, 100.0 - slackMs);
    } else if (c.text == "STODMEMO") {
      EXPECT_EQ(next.text, "SAVDTIF 'SCREEN'");
      EXPECT_LT(gap, 100.0) << "sent at once, no wait between";
    }
  }
}

std::vector<std::string> Sequence(const std::vector<std::string>& purged, const std::string& name,
                                  int reads, bool closed = true) {
  std::vector<std::string> s{"*cls", "CAT?"};
  for (auto& p : purged) s.insert(s.end(), {"PURG '" + p + "'", "*OPC?"});
  s.insert(s.end(), {"STODMEMO", "SAVDTIF 'SCREEN'", "*OPC?", "CAT?", "ROPEN '" + name + "'"});
  s.insert(s.end(), static_cast<size_t>(reads), "READ?");
  if (closed) s.push_back("CLOSE");
  return s;
}

class CaptureTest : public CaptureEnvironment {
 protected:
  CaptureTest() = default;
  explicit CaptureTest(const std::vector<std::string>& libraries) : CaptureEnvironment(libraries) {}

  struct Outcome {
    HRESULT hr = E_UNEXPECTED;
    std::string path;
    VARIANT_BOOL failed = VARIANT_FALSE;
    std::vector<RecordingSession::Setting> settings;
  };
  // Captures through a recording wrapper around `real`: the capture holds its own
  // reference while it sends, and its waits, timed in this process, are exact.
  Outcome Capture(com::ComPtr<InstrumentSession> real, VARIANT_BOOL failed = VARIANT_FALSE,
                  LONG shortTimeoutMs = 0) {
    Outcome o;
    o.failed = failed;
    if (!real) {
      o.hr = CaptureScreenImage(real, o.path, o.failed);
      return o;
    }
    RecordingSession recording(real);
    recording.shortTimeoutMs = shortTimeoutMs;
    {
      com::ComPtr<InstrumentSession> session(&recording);
      o.hr = CaptureScreenImage(session, o.path, o.failed);
      for (ULONG refs : recording.refsAtCommands) EXPECT_EQ(refs, 2u) << "the caller's and its own";
    }
    EXPECT_EQ(recording.refs(), 0u) << "its own reference released";
    ExpectWaits(recording.sent, 0);
    o.settings = recording.settings;
    return o;
  }
  // The sequence with its waits as the simulator saw it.
  static void ExpectTranscript(const SimProcess& sim, const std::vector<std::string>& expected) {
    if (!expected.empty()) sim.WaitForLog("< " + expected.back());
    std::string log = sim.Log();
    EXPECT_EQ(CommandTexts(log), expected);
    ExpectWaits(Commands(log), kSimulatorLagMs);
  }

  void ExpectErrorBox(const Outcome& o, const std::string& descriptionPart) {
    ASSERT_EQ(responder_.boxes.size(), 1u);
    const auto& box = responder_.boxes[0];
    EXPECT_TRUE(StartsWith(box.text, kErrorPrefix)) << box.text;
    EXPECT_EQ(box.text.substr(box.text.size() - std::min(box.text.size(), o.path.size() + 2)),
              "\r\n" + o.path);
    EXPECT_NE(box.text.find(descriptionPart), std::string::npos) << box.text;
    EXPECT_GT(box.text.size(), kErrorPrefix.size() + 2 + o.path.size()) << "a description";
    EXPECT_EQ(box.title, "Quorell Scrivo 2");
    EXPECT_EQ(box.icon, ui::Critical);
    EXPECT_EQ(box.buttons, ui::OKOnly);
  }

  // The name of a new, private file directly in the test's temporary folder.
  void ExpectTemporaryName(const std::string& path) {
    auto slash = path.rfind('/');
    ASSERT_NE(slash, std::string::npos);
    EXPECT_EQ(path.substr(0, slash), temp_.path());
    EXPECT_TRUE(StartsWith(path.substr(slash + 1), "qrl")) << path;
  }
};

TEST_F(CaptureTest, FreshSaveRunsTheSequenceWithItsWaitsAndLeavesTheScreenAsABitmap) {
  auto sim = StartSim({});
  Outcome o = Capture(Open(sim->TcpAddress()));
  EXPECT_EQ(o.hr, S_OK);
  EXPECT_EQ(o.failed, VARIANT_FALSE);
  EXPECT_TRUE(responder_.boxes.empty());
  ExpectTranscript(*sim, Sequence({}, "SCREEN_T", 3));

  // Capture values on entry, fixed values on leaving.
  std::vector<std::pair<std::string, LONG>> settings;
  for (auto& s : o.settings) settings.emplace_back(s.name, s.value);
  EXPECT_EQ(settings,
            (std::vector<std::pair<std::string, LONG>>{
                {"TimeoutMs", 15000}, {"TermChar", -1}, {"TimeoutMs", 10000}, {"TermChar", 10}}));

  ExpectTemporaryName(o.path);
  ExpectBitmapOf(o.path, RenderedTiff(temp_, {}), temp_);
}

TEST_F(CaptureTest, NameFormsAndStoredFilesDecidePurgesAndTheFileOpened) {
  std::string old = temp_.Write("old.bin", std::string("old"));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> purged;
    std::string opened;
  } cases[] = {
      {{"--name-form", ".TIF"}, {}, "SCREEN.TIF"},
      {{"--name-form", "both"}, {}, "SCREEN_T"},
      // Both purges are decided on the first listing, "_T" first.
      {{"--preload", "SCREEN_T=" + old, "--preload", "SCREEN.TIF=" + old},
       {"SCREEN_T", "SCREEN.TIF"},
       "SCREEN_T"},
      {{"--preload", "SCREEN.TIF=" + old}, {"SCREEN.TIF"}, "SCREEN_T"},
  };
  auto tiff = RenderedTiff(temp_, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto sim = StartSim(c.args);
    Outcome o = Capture(Open(sim->TcpAddress()));
    EXPECT_EQ(o.failed, VARIANT_FALSE);
    EXPECT_TRUE(responder_.boxes.empty());
    ExpectTranscript(*sim, Sequence(c.purged, c.opened, 3));
    ExpectBitmapOf(o.path, tiff, temp_);
  }
}

TEST_F(CaptureTest, LowerCaseNameIsNotFoundWarnsAndFailsOnTheBaseName) {
  auto sim = StartSim({"--name-form", "lower"});
  Outcome o = Capture(Open(sim->TcpAddress()));
  EXPECT_EQ(o.hr, S_OK);
  EXPECT_EQ(o.failed, VARIANT_TRUE);
  ExpectTranscript(*sim, Sequence({}, "SCREEN", 1));
  ASSERT_EQ(responder_.boxes.size(), 2u);
  const auto& warning = responder_.boxes[0];
  EXPECT_EQ(warning.text, "Unable to find file SCREEN in instrument");
  EXPECT_EQ(warning.title, "Pellion");
  EXPECT_EQ(warning.icon, ui::NoIcon);
  EXPECT_EQ(warning.buttons, ui::OKOnly);
  responder_.boxes.erase(responder_.boxes.begin());
  ExpectErrorBox(o, "");
}

TEST_F(CaptureTest, BlockLengthsDecideHowManyAreRead) {
  const std::vector<std::string> small{"--size", "64x48"};  // a TIFF of a few kB
  const std::vector<std::string> rawRgb{"--tiff", "rgb", "--compression", "none"};  // ~900 kB
  struct Case {
    const char* name;
    std::vector<std::string> display;
    std::vector<std::string> transfer;
    int reads;
    bool succeeds;
    std::string failure;  // part of the error box's description
  } cases[] = {
      {"a first block of 16383 bytes ends the file", small, {"--file-size", "16383"}, 1, true, ""},
      // The second block is empty: the buffer stays as it was and the transfer ends.
      {"a first block of 16384 bytes asks for more", small, {"--file-size", "16384"}, 2, true, ""},
      {"a further block of 17000 bytes is taken whole",
       {},
       {"--block-size", "16384,17000"},
       3,
       true,
       ""},
      {"a further block of 17001 bytes does not fit",
       {},
       {"--block-size", "16384,17001"},
       2,
       false,
       "out of range"},
      // No seventh block is read: the cut TIFF is refused by the converter.
      {"six full blocks and no more", rawRgb, {}, 6, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    responder_.boxes.clear();
    std::vector<std::string> args = c.display;
    args.insert(args.end(), c.transfer.begin(), c.transfer.end());
    auto sim = StartSim(args);
    Outcome o = Capture(Open(sim->TcpAddress()));
    EXPECT_EQ(o.hr, S_OK);
    ExpectTranscript(*sim, Sequence({}, "SCREEN_T", c.reads, c.succeeds || c.reads == 6));
    auto tiff = RenderedTiff(temp_, c.display);
    if (c.succeeds) {
      EXPECT_EQ(o.failed, VARIANT_FALSE);
      EXPECT_TRUE(responder_.boxes.empty());
      ExpectBitmapOf(o.path, tiff, temp_);
    } else {
      EXPECT_EQ(o.failed, VARIANT_TRUE);
      ExpectErrorBox(o, c.failure);
    }
    if (c.reads == 6) {
      tiff.resize(6 * 16384);
      EXPECT_EQ(ReadBytes(o.path), tiff) << "exactly six blocks, as read";
    }
  }
}

TEST_F(CaptureTest, ReadTimeOutTakesTheErrorPathAndLeavesTheSessionIdle) {
  auto sim = StartSim({"--no-reply", "READ?@2"});
  com::ComPtr<InstrumentSession> real = Open(sim->TcpAddress());
  // Reads asked for 15000 ms give up after 1000, so the test need not wait the full time.
  Outcome o = Capture(real, VARIANT_FALSE, 1000);

  EXPECT_EQ(o.hr, S_OK);
  EXPECT_EQ(o.failed, VARIANT_TRUE);
  ExpectErrorBox(o, "");
  ExpectTranscript(*sim, Sequence({}, "SCREEN_T", 2, false));  // nothing after the failure
  ASSERT_GE(o.settings.size(), 2u);
  auto last = o.settings.end() - 2;
  EXPECT_EQ(last[0].name, "TimeoutMs");
  EXPECT_EQ(last[0].value, 10000);
  EXPECT_EQ(last[1].name, "TermChar");
  EXPECT_EQ(last[1].value, 10);
  LONG ms = 0;
  EXPECT_EQ(real->get_TimeoutMs(&ms), S_OK);
  EXPECT_EQ(ms, 10000);
}

TEST_F(CaptureTest, WithoutASessionTheFailureReachesTheCallerWithoutAMessage) {
  Outcome o = Capture(nullptr);
  EXPECT_TRUE(FAILED(o.hr));
  EXPECT_NE(Describe(o.hr).find("session"), std::string::npos);
  EXPECT_EQ(o.failed, VARIANT_TRUE);
  EXPECT_TRUE(responder_.boxes.empty());
  ExpectTemporaryName(o.path);
  struct stat st {};
  EXPECT_EQ(stat(o.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(CaptureTest, ALostInstrumentTakesTheErrorPathWithTheNameAlreadySet) {
  auto sim = StartSim({});
  com::ComPtr<InstrumentSession> session = Open(sim->TcpAddress());
  sim.reset();  // gone before the capture begins
  Outcome o = Capture(session);
  EXPECT_EQ(o.hr, S_OK);
  EXPECT_EQ(o.failed, VARIANT_TRUE);
  ExpectTemporaryName(o.path);
  ExpectErrorBox(o, "");
}

TEST_F(CaptureTest, AFailureFlagAlreadySetMeansNoConversion) {
  auto sim = StartSim({});
  Outcome o = Capture(Open(sim->TcpAddress()), VARIANT_TRUE);
  EXPECT_EQ(o.hr, S_OK);
  EXPECT_EQ(o.failed, VARIANT_TRUE);
  EXPECT_TRUE(responder_.boxes.empty());
  EXPECT_EQ(ReadBytes(o.path), RenderedTiff(temp_, {})) << "the TIFF as read, unconverted";
}

// A temporary folder that takes no files sends the image to the fixed name beside the
// component; a link planted there must not redirect the analyzer's bytes.
TEST_F(CaptureTest, ALinkPlantedAtTheFallbackNameIsNotFollowed) {
  auto sim = StartSim({});
  com::ComPtr<InstrumentSession> session = Open(sim->TcpAddress());
  std::string blocker = temp_.Write("not-a-folder", std::string("x"));
  ScopedEnv tmpdir("TMPDIR", blocker + "/sub");
  std::string fallback = temp_file_name::FallbackName(
      os::ModuleFolder(reinterpret_cast<const void*>(&CaptureScreenImage)));
  std::string victim = temp_.Write("victim", std::string("keep me"));
  ASSERT_EQ(symlink(victim.c_str(), fallback.c_str()), 0) << fallback;
  struct Unlink {
    std::string path;
    ~Unlink() { unlink(path.c_str()); }
  } cleanup{fallback};

  Outcome o = Capture(session);
  EXPECT_EQ(o.path, fallback);
  EXPECT_EQ(o.failed, VARIANT_TRUE);
  EXPECT_TRUE(responder_.boxes.empty()) << "a failed write shows no message";
  EXPECT_EQ(testsupport::ReadFile(victim), "keep me");
  struct stat st {};
  ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(sim->WaitForLog("< CLOSE")) << "the capture ran to its end";
}

class CaptureWithoutConverterTest : public CaptureTest {
 protected:
  CaptureWithoutConverterTest() : CaptureTest({kIoLibrary}) {}
};

TEST_F(CaptureWithoutConverterTest, OneMessageAndTheFileKeepsTheTiff) {
  auto sim = StartSim({});
  Outcome o = Capture(Open(sim->TcpAddress()));
  EXPECT_EQ(o.hr, S_OK);
  EXPECT_EQ(o.failed, VARIANT_TRUE);
  ExpectErrorBox(o, "");
  EXPECT_EQ(ReadBytes(o.path), RenderedTiff(temp_, {}));
  ExpectTranscript(*sim, Sequence({}, "SCREEN_T", 3));
}

}  // namespace
}  // namespace capturetest
