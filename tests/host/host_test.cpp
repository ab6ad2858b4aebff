// The host's library in-process: finding add-ins, driving one by name, the capture
// command's lines, files and exit statuses, the responder script, and registration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDate>
#include <QImage>
#include <chrono>
#include <fstream>
#include <sstream>

#include "com/activation.h"
#include "com/registry.h"
#include "host/addin.h"
#include "host/catalog.h"
#include "host/commands.h"
#include "host/picture.h"
#include "host/respond.h"
#include "host_fixture.h"
#include "support/files.h"
#include "support/private_registry.h"
#include "support/run.h"

namespace hosttest {
namespace {

namespace reg = com::registry;
using host::AddIn;

// Created once by HostEnvironment::SetUp and never deleted here. Scratch() dereferences it, so
// Scratch() works only after that setup has run.
testsupport::PrivateRegistry* registry = nullptr;

class HostEnvironment : public ::testing::Environment {
 public:
  // The private registry comes first, so regsvr and every test below work inside it. Only after
  // the probe library is registered are COM and the Qt application started.
  void SetUp() override {
    registry = new testsupport::PrivateRegistry;
    // The 1 overwrites any TMPDIR already set, so files the add-in writes land under the
    // registry's folder, which is where Scratch() points. The BMPfilePath line checks rely on
    // this.
    setenv("TMPDIR", registry->dir().path().c_str(), 1);
    auto r = testsupport::Run(SCRIVO_BIN_DIR "/regsvr", {PROBE_LIBRARY}, {.mergeErrors = true});
    ASSERT_EQ(r.status, 0) << r.out;
    CoInitialize(nullptr);
    ui::EnsureApplication();
  }
};

// gtest takes ownership of the environment and runs its SetUp before any test. The variable exists
// only to make the call at static initialization.
const auto* environment = ::testing::AddGlobalTestEnvironment(new HostEnvironment);

struct CommandResult {
  int status;
  std::string out, err;
};

// Runs the capture command in process, with both streams captured as strings.
CommandResult Capture(std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = host::CaptureCommand(args, out, err);
  return {status, out.str(), err.str()};
}

// getline drops each newline, and a last line without one still counts, so empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The probe library registers two classes, and the extra broken one is added here. The catalog
// must list only the probe, put the broken class in skipped, and report no error.
TEST(Catalog, ListsClassesWhoseDefaultInterfaceHasTheHostsMembers) {
  // Beside the probe's two classes: one registered with a type library that is gone.
  const std::string broken = "{0F6A14D2-3B7C-4E11-9A55-2C1D7E0B9F10}";
  const std::string libid = "{5B1E7A30-8C2D-4F6E-9B1A-3D4C5E6F7A80}";
  ASSERT_EQ(reg::SetText("HKCR\\CLSID\\" + broken + "\\InprocServer32", "", "/gone/lib.so"), 0);
  ASSERT_EQ(reg::SetText("HKCR\\CLSID\\" + broken + "\\ProgID", "", "Broken.AddIn"), 0);
  ASSERT_EQ(reg::SetText("HKCR\\CLSID\\" + broken + "\\TypeLib", "", libid), 0);
  ASSERT_EQ(reg::SetText("HKCR\\TypeLib\\" + libid + "\\1.0\\0\\win64", "", "/gone/lib.tlb"), 0);

  host::Catalog catalog = host::FindAddIns();
  // The broken keys are removed right after the search and before any ASSERT, so a failing
  // assertion cannot leave them behind for later tests.
  reg::DeleteTree("HKCR\\CLSID\\" + broken);
  reg::DeleteTree("HKCR\\TypeLib\\" + libid);

  EXPECT_EQ(catalog.error, "");
  ASSERT_EQ(catalog.addIns.size(), 1u);
  EXPECT_EQ(catalog.addIns[0].progId, kProbe);
  EXPECT_EQ(catalog.addIns[0].clsid, "{78AF94F6-75AD-4A4E-BB0A-487295F8ACE2}");
  EXPECT_EQ(catalog.addIns[0].server, PROBE_LIBRARY);
  ASSERT_EQ(catalog.skipped.size(), 1u);
  EXPECT_NE(catalog.skipped[0].find("Broken.AddIn: cannot load its type library"),
            std::string::npos)
      << catalog.skipped[0];
}

TEST(AddIn, PropertiesAreSetFromTextThroughTheAddInsOwnConversion) {
  std::string error, value;
  auto probe = AddIn::Create(kProbe, &error);
  ASSERT_TRUE(probe) << error;
  // readBack is what GetText returns after the add-in converts the text: -1 reads back as True,
  // and the spaces around 3 are gone.
  struct Case {
    const char *name, *text, *readBack;
  } cases[] = {{"showDialog", "True", "True"},
               {"showDialog", "false", "False"},
               {"showDialog", "-1", "True"},
               {"ActionType", "7", "7"},
               {"Mode", " 3 ", "3"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(probe->SetText(c.name, c.text, &error)) << c.name << "=" << c.text << ": " << error;
    ASSERT_TRUE(probe->GetText(c.name, &value, &error)) << error;
    EXPECT_EQ(value, c.readBack) << c.name << "=" << c.text;
  }
  // Each of these fails in its own way, with its own message: text the add-in cannot convert, a
  // member that does not exist, and a ProgID that is not registered.
  EXPECT_FALSE(probe->SetText("ActionType", "seven", &error));
  EXPECT_NE(error.find("cannot set ActionType of HostProbe.Probe to \"seven\""), std::string::npos)
      << error;
  EXPECT_FALSE(probe->SetText("Colour", "red", &error));
  EXPECT_EQ(error, "HostProbe.Probe has no member Colour");
  EXPECT_FALSE(AddIn::Create("No.Such.AddIn", &error));
  EXPECT_NE(error.find("No.Such.AddIn is not registered"), std::string::npos) << error;
}

TEST(CaptureCommand, WrongArgumentsAndUnusableProgIdsExitWithTwoAndOneLine) {
  // The return value is ignored, so a folder left by an earlier run does no harm. The folder
  // exists for the "it is a folder" case.
  mkdir((Scratch() + "/folder.png").c_str(), 0755);
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"--set"}, "--set needs a value"},
      {{"--set", "NoEquals"}, "--set takes NAME=VALUE"},
      {{"--set", "=1"}, "--set takes NAME=VALUE"},
      {{"--out"}, "--out needs a value"},
      {{"--trace", ""}, "--trace needs a file name"},
      {{"--interval", "0"}, "--interval takes seconds"},
      {{"--interval", "soon"}, "--interval takes seconds"},
      {{"--frames", "0"}, "--frames takes a count of 1 or more"},
      {{"--frames", "3", "--out", Scratch() + "/same.png"},
       "--out " + Scratch() + "/same.png would name every frame alike"},
      {{"--frames", "2", "--out", Scratch() + "/%q.png"},
       "\"" + Scratch() + "/%q.png\": \"%q\" is no code"},
      {{"--out", Scratch() + "/screen"}, Scratch() + "/screen: the extension names no picture"},
      {{"--out", Scratch() + "/s.xyz"}, Scratch() + "/s.xyz: the extension names no picture"},
      {{"--out", Scratch() + "/none/s.png", kProbe},
       "cannot write " + Scratch() + "/none/s.png: there is no folder " + Scratch() + "/none"},
      {{"--out", Scratch() + "/folder.png", kProbe},
       "cannot write " + Scratch() + "/folder.png: it is a folder"},
      {{"--trace", Scratch() + "/none/trace.txt", kProbe}, "cannot write the trace"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{kProbe, "Other.One"}, "more than one ProgID"},
      {{}, "Tavenor.IScrivo is not registered"},  // not in this registry
      {{"No.Such.AddIn"}, "No.Such.AddIn is not registered"},
      {{"HostProbe.Other"}, "HostProbe.Other is not an add-in (it has no GetDataFromInstrument)"},
      {{"--set", "Colour=red", kProbe}, "HostProbe.Probe has no member Colour"},
  };
  // Every case must exit with kUnusable, print nothing to out, and name its reason after the
  // command's prefix on err.
  for (const auto& c : cases) {
    CommandResult r = Capture(c.args);
    EXPECT_EQ(r.status, host::kUnusable) << c.reason;
    EXPECT_EQ(r.out, "") << c.reason;
    EXPECT_NE(r.err.find("scrivo capture: " + c.reason), std::string::npos) << r.err;
  }
}

TEST(CaptureCommand, PrintsTheOutcomeAndWritesThePictureAsPngOrBitmap) {
  // The upper-case PNG checks that the extension is matched without regard to case. The other
  // names cover one format each.
  for (const char* name : {"screen.png", "screen.PNG", "screen.bmp", "screen.jpg", "screen.tiff"}) {
    const std::string out = Scratch() + "/" + name;
    CommandResult r = Capture(
        {"--batch", "--set", "ActionType=7", "--set", "RegistryKey=Bench", "--out", out, kProbe});
    ASSERT_EQ(r.status, host::kCaptured) << r.err;
    auto lines = Lines(r.out);
    // The five lines are the add-in's outputs, in the order printed.
    ASSERT_EQ(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0], "cancel=False");
    EXPECT_TRUE(lines[1].starts_with("BMPfilePath=" + Scratch() + "/probe")) << lines[1];
    EXPECT_EQ(lines[2], "ModifiedMenuName=Probe Bench");
    EXPECT_EQ(lines[3], "DataType=32");
    EXPECT_EQ(lines[4], "ActionType=7");
    auto bytes = testsupport::ReadBytes(out);
    const QByteArray format = host::PictureFormat(QString::fromUtf8(name));
    // A bitmap must be the add-in's own file, byte for byte. Every other format is decoded and
    // compared pixel by pixel, except JPEG, which is checked only for its size.
    if (format == "bmp") {
      EXPECT_EQ(bytes, probe::Bitmap()) << name << ": the add-in's bitmap, byte for byte";
    } else {
      QImage image;
      ASSERT_TRUE(image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), format))
          << name << " is no " << format.toStdString();
      if (format != "jpg") {  // JPEG is lossy
        EXPECT_EQ(DiffersFromProbe(image), "") << name;
      }
      EXPECT_EQ(image.size(), QSize(probe::kWidth, probe::kHeight)) << name;
    }
    // substr(12) skips the 12 characters of "BMPfilePath=", which leaves the add-in's file path.
    EXPECT_FALSE(std::ifstream(lines[1].substr(12))) << "the add-in's file, once copied, is gone";
  }
  // The same capture without --out must keep the add-in's file, since that file is then the
  // result.
  CommandResult kept = Capture({"--batch", kProbe});
  ASSERT_EQ(kept.status, host::kCaptured) << kept.err;
  EXPECT_EQ(testsupport::ReadBytes(Lines(kept.out).at(1).substr(12)), probe::Bitmap())
      << "without --out the add-in's file is the result and stays";
}

TEST(CaptureCommand, ASeriesTakesFramesStartToStartIntoNamesByPattern) {
  const std::string dir = Scratch() + "/series";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  auto started = std::chrono::steady_clock::now();
  // %Y is the year and %03n the frame number padded to three digits, so the frames are
  // YEAR-001.png to YEAR-003.png.
  CommandResult r = Capture(
      {"--batch", "--interval", "0.3", "--frames", "3", "--out", dir + "/%Y-%03n.png", kProbe});
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(r.status, host::kCaptured) << r.err;
  EXPECT_EQ(r.err, "");
  auto lines = Lines(r.out);
  // Three frames of five lines each.
  ASSERT_EQ(lines.size(), 15u) << r.out;
  const std::string year = QDate::currentDate().toString(QStringLiteral("yyyy")).toStdString();
  for (int frame = 1; frame <= 3; ++frame) {
    EXPECT_EQ(lines[5 * (frame - 1)], "cancel=False");
    QImage image(QString::fromStdString(dir + "/" + year + "-00" + std::to_string(frame) + ".png"));
    EXPECT_EQ(DiffersFromProbe(image), "") << "frame " << frame;
  }
  // The interval runs from start to start, so three frames 0.3 s apart take at least 2 x 0.3 = 0.6
  // s.
  EXPECT_GE(took, std::chrono::milliseconds(600)) << "two intervals between three starts";
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(CaptureCommand, ASeriesReportsFailedFramesAndStopsAfterThreeInARow) {
  // Mode=1 makes every frame fail. Of the five frames asked for, the run stops after the third
  // failure in a row.
  CommandResult r = Capture({"--batch", "--frames", "5", "--set", "Mode=1", kProbe});
  EXPECT_EQ(r.status, host::kNoPicture);
  EXPECT_EQ(Lines(r.out).size(), 15u) << "three frames, then the run stopped";
  EXPECT_NE(r.err.find("scrivo capture: frame 3: GetDataFromInstrument"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("3 frames in a row failed; stopped"), std::string::npos) << r.err;
}

TEST(CaptureCommand, NoPictureExitsWithOne) {
  struct Case {
    std::string mode;
    bool out;
    int status;
    std::string line0, reason;
  } cases[] = {
      {"1", false, 1, "cancel=True",
       "GetDataFromInstrument of HostProbe.Probe failed: the probe was told to fail"},
      {"2", true, 1, "cancel=False", "cannot read the bitmap"},
      {"2", false, 0, "cancel=False", ""},  // nothing asked of the file
      {"3", true, 1, "cancel=False", "returned DataType 7, not 32 (a picture)"},
      {"3", false, 0, "cancel=False", ""},
  };
  // Mode 2 and Mode 3 succeed without --out because nothing reads the file then. With --out, the
  // same modes exit with 1.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--batch", "--set", "Mode=" + c.mode, kProbe};
    // --out goes in front of the other arguments, ahead of the ProgID.
    if (c.out) args.insert(args.begin(), {"--out", Scratch() + "/mode.png"});
    CommandResult r = Capture(args);
    EXPECT_EQ(r.status, c.status) << "Mode " << c.mode << ": " << r.err;
    EXPECT_EQ(Lines(r.out).size(), 5u) << r.out;
    EXPECT_EQ(Lines(r.out).at(0), c.line0) << "Mode " << c.mode;
    if (c.reason.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  // None of the cases may leave mode.png behind, including those given --out.
  EXPECT_FALSE(std::ifstream(Scratch() + "/mode.png")) << "no picture, no file";
}

TEST(CaptureCommand, AnOutputThatCannotBeWrittenIsRefusedBeforeTheRequest) {
  // plain is an ordinary file, so no path below it can be created.
  const std::string plain = Scratch() + "/plain";
  ASSERT_TRUE(testsupport::WriteFile(plain, "x"));
  CommandResult r = Capture({"--batch", "--out", plain + "/screen.png", kProbe});
  EXPECT_EQ(r.status, host::kUnusable);
  EXPECT_EQ(r.out, "") << "no request was made";
  EXPECT_NE(r.err.find("cannot write " + plain + "/screen.png"), std::string::npos) << r.err;
  // The refusal comes before the request, so the add-in prints nothing and plain keeps its
  // content.
  EXPECT_EQ(testsupport::ReadFile(plain), "x");
}

TEST(CaptureCommand, TheAddInsDialogFollowsTheResponder) {
  for (bool ok : {true, false}) {
    TestResponder responder;
    std::string shown;
    // The modal handler records which form was shown and then clicks OK or Cancel, so the exit
    // status and cancel line follow the click.
    responder.modal = [&](ui::Form& form) {
      shown = form.Name();
      form.Click(ok ? "cmdOK" : "cmdCancel");
    };
    Responding scope(&responder);
    CommandResult r = Capture({"--set", "showDialog=True", kProbe});
    EXPECT_EQ(shown, "frmProbe");
    EXPECT_EQ(r.status, ok ? host::kCaptured : host::kNoPicture) << r.err;
    EXPECT_EQ(Lines(r.out).at(0), ok ? "cancel=False" : "cancel=True");
  }
}

TEST(ScriptResponder, ReadsRulesAndSaysWhereAScriptIsWrong) {
  std::string error;
  // Comments, blank lines and trailing comments are skipped, which leaves three rules. Quoted
  // words may hold spaces.
  auto good = host::ScriptResponder::Parse(
      "# answers\n"
      "modal frmSC_7612A picture \"/tmp/a b.png\" click cmdOK\n"
      "\n"
      "box \"Quorell Scrivo 2\" Retry   # one box\n"
      "box * Cancel\n",
      &error);
  ASSERT_TRUE(good) << error;
  EXPECT_EQ(good->Pending(), 3u);
  struct Case {
    const char *script, *error;
  } cases[] = {
      {"modal frmX\n", "1: expected: modal FORM ACTION..."},
      {"\nmodal frmX click\n", "2: expected: modal FORM ACTION..."},
      {"modal frmX press cmdOK\n", "1: unknown action press"},
      {"box * Maybe\n", "1: expected: box TITLE"},
      {"box \"open * OK\n", "1: unclosed quote"},
      {"window frmX click cmdOK\n", "1: unknown rule window"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(host::ScriptResponder::Parse(c.script, &error)) << c.script;
    EXPECT_TRUE(error.starts_with(c.error)) << c.script << " -> " << error;
  }
}

TEST(ScriptResponder, AnswersWindowsInOrderAndLeavesTheRestToBatchMode) {
  std::string error;
  auto script = host::ScriptResponder::Parse(
      "box Other Yes\nbox * Retry\nmodal frmProbe click cmdCancel\n", &error);
  ASSERT_TRUE(script) << error;
  ui::MessageBoxRequest box;
  box.title = "Pellion";
  box.defaultAnswer = ui::OK;
  // Each rule answers only once. The first box takes the "*" rule, the second has no rule left and
  // gets its own default, and "Other" still has its own rule.
  EXPECT_EQ(script->OnMessageBox(box), ui::Retry);  // "Other" does not match
  EXPECT_EQ(script->OnMessageBox(box), ui::OK);     // none left for it: the default
  box.title = "Other";
  EXPECT_EQ(script->OnMessageBox(box), ui::Yes);
  Responding scope(script.get());
  // The remaining modal rule clicks Cancel on the probe's dialog, so no picture is made and no
  // rule is left.
  CommandResult r = Capture({"--set", "showDialog=True", kProbe});
  EXPECT_EQ(r.status, host::kNoPicture);
  EXPECT_EQ(script->Pending(), 0u);
}

TEST(RegisterCommand, RegistersAndUnregistersTheListedLibraries) {
  // probeDir is PROBE_LIBRARY up to its last '/', and the list names the library relative to that
  // folder.
  const std::string probeDir =
      std::string(PROBE_LIBRARY).substr(0, std::string(PROBE_LIBRARY).rfind('/'));
  const std::string list = Scratch() + "/components";
  ASSERT_TRUE(testsupport::WriteFile(list, "# the test's components\nlibHostProbe.so\n"));
  const std::string key = "HKCR\\CLSID\\{78AF94F6-75AD-4A4E-BB0A-487295F8ACE2}";

  std::ostringstream out, err;
  // The first argument true unregisters. Unregistering first and registering after leaves the
  // registry as the environment set it up.
  EXPECT_EQ(host::RegisterCommand(true, list, probeDir, out, err), 0) << err.str();
  EXPECT_FALSE(reg::KeyExists(key));
  EXPECT_EQ(out.str(), "unregistered " + std::string(PROBE_LIBRARY) + "\n");
  // str("") empties the stream so that the next check sees only the new output.
  out.str("");
  EXPECT_EQ(host::RegisterCommand(false, list, probeDir, out, err), 0) << err.str();
  EXPECT_TRUE(reg::KeyExists(key));
  EXPECT_EQ(out.str(), "registered " + std::string(PROBE_LIBRARY) + "\n");

  ASSERT_TRUE(testsupport::WriteFile(list, "libNothingHere.so\n"));
  err.str("");
  // A library that cannot be loaded and a list that cannot be read each give status 1 and name the
  // problem on err.
  EXPECT_EQ(host::RegisterCommand(false, list, probeDir, out, err), 1);
  EXPECT_NE(err.str().find("scrivo register: cannot load " + probeDir + "/libNothingHere.so"),
            std::string::npos)
      << err.str();
  err.str("");
  EXPECT_EQ(host::RegisterCommand(false, Scratch() + "/no-list", probeDir, out, err), 1);
  EXPECT_NE(err.str().find("cannot read the list of components"), std::string::npos);
}

}  // namespace

// This is declared in host_fixture.h and defined outside the anonymous namespace so that other
// files can call it. It is valid only after the environment has run.
const std::string& Scratch() { return registry->dir().path(); }

}  // namespace hosttest
