// Whole data requests: the add-in created through the class registry from a private
// registry that holds the instrument I/O library, Rastova, the discovery library and
// Tavenor, against the simulated analyzer, with a responder that sees and answers every
// window.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Tavenor.h"
#include "addin_fixture.h"
#include "com/activation.h"
#include "com/ptr.h"
#include "com/registry.h"
#include "com/strings.h"
#include "settings/settings.h"
#include "support/files.h"
#include "support/regsvr.h"
#include "support/run.h"
#include "support/scoped_env.h"
#include "support/sim_process.h"
#include "support/sim_transcript.h"
#include "support/temp_dir.h"
#include "support/x_server.h"
#include "ui/ui.h"

namespace fs = std::filesystem;
using addintest::Text;
using testsupport::SimProcess;

namespace {

const std::string kLibDir = SCRIVO_LIB_DIR;
constexpr char kApplication[] = "Quorell\\Orvana\\Scrivo";
constexpr char kSection[] = "7612A/13B";
constexpr char kAddressKey[] = "I/O address";
const std::string kAddressBox = "Not a valid address, Set a valid I/O address or Cancel";
const std::string kErrorReport = "GetDataFromInstrument Error: ";
const std::string kCaptureError = "Unable to load image file. \r\n";

bool Register(const std::string& library, bool unregister = false) {
  auto r = testsupport::Regsvr(library, unregister);
  EXPECT_EQ(r.status, 0) << library << ": " << r.out;
  return r.status == 0;
}

std::string Setting(const char* key) {
  std::string value = "<unread>";
  EXPECT_EQ(settings::GetSetting(kApplication, kSection, key, &value), S_OK);
  return value;
}

// Sees every message box and modal window of the request, and answers them.
class Recorder : public ui::Responder {
 public:
  std::vector<ui::MessageBoxRequest> boxes;
  std::vector<ui::Form*> modals;  // only compared: a released dialog is gone
  std::vector<std::string> modalNames;
  // The answer to each box; by default its default button.
  std::function<ui::Answer(const ui::MessageBoxRequest&)> answer;
  // The button pressed in a modal window; empty leaves it to the batch rule.
  std::string click = "cmdOK";
  // Where to save a picture of the first modal window, as it is shown.
  std::string picture;

  ui::Answer OnMessageBox(const ui::MessageBoxRequest& box) override {
    boxes.push_back(box);
    return answer ? answer(box) : box.defaultAnswer;
  }
  void OnModal(ui::Form& form) override {
    modals.push_back(&form);
    modalNames.push_back(form.Name());
    if (!picture.empty() && modals.size() == 1) {
      EXPECT_TRUE(form.SavePicture(picture));
    }
    if (!click.empty()) {
      EXPECT_TRUE(form.Click(click)) << form.Name() << ": " << click;
    }
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& b : boxes) t.push_back(b.text);
    return t;
  }
};

// What the file that BMPfilePath names holds.
enum class Image { None, Empty, Tiff, Bitmap, Other };

const char* Name(Image i) {
  const char* names[] = {"none", "empty", "the TIFF", "a bitmap", "something else"};
  return names[static_cast<int>(i)];
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A whole 8-bit bitmap of the screen, the untouched TIFF, or what else.
Image Classify(const std::string& path, const std::vector<uint8_t>& tiff) {
  if (path.empty() || !fs::exists(path)) return Image::None;
  std::vector<uint8_t> b = testsupport::ReadBytes(path);
  if (b.empty()) return Image::Empty;
  if (b == tiff) return Image::Tiff;
  if (b.size() >= 54 && b[0] == 'B' && b[1] == 'M' && Le32(b, 2) == b.size() &&
      Le32(b, 18) == 640 && (Le32(b, 22) == 480 || Le32(b, 22) == static_cast<uint32_t>(-480)) &&
      (b[28] | b[29] << 8) == 8 && Le32(b, 10) + 640 * 480 <= b.size())
    return Image::Bitmap;
  return Image::Other;
}

class Request : public addintest::AddinTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(
        testsupport::RegisterServers({kLibDir + "/libInstrumentIO.so", kLibDir + "/libRastova.so",
                                      kLibDir + "/libQrlDiscovery.so", kLibDir + "/libTavenor.so"}),
        "");
    temp_.emplace();
    tmp_ = temp_->File("tmp");
    fs::create_directory(tmp_);
    tmpdir_.emplace("TMPDIR", tmp_);
    ui::SetResponder(&recorder_);
  }
  void TearDown() override {
    ui::SetResponder(nullptr);
    tmpdir_.reset();
    temp_.reset();
  }

  // The simulator on TCP, its address stored as the dialog's.
  void StartSim(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--port", "0"});
    sim_ = std::make_unique<SimProcess>(std::move(args));
    StoreAddress(sim_->TcpAddress());
  }
  static void StoreAddress(const std::string& address) {
    ASSERT_EQ(settings::SaveSetting(kApplication, kSection, kAddressKey, address), S_OK);
  }
  // The screen the simulator sends with these options, as its TIFF bytes.
  std::vector<uint8_t> Screen(std::vector<std::string> args = {}) {
    std::string file = temp_->File("screen.tif");
    args.insert(args.begin(), {"--render-to", file});
    auto r = testsupport::RunSim(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return testsupport::ReadBytes(file);
  }

  // Runs one request; its duration in seconds.
  static double Run(_IScrivo* o) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(o->GetDataFromInstrument(), S_OK) << "a request always reports success";
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  struct Outcome {
    VARIANT_BOOL cancel = 0;
    LONG dataType = 0, actionType = 0;
    std::string path, modified, menu, model;
  };
  static Outcome Read(_IScrivo* o) {
    Outcome r;
    BSTR b = nullptr;
    EXPECT_EQ(o->get_cancel(&r.cancel), S_OK);
    EXPECT_EQ(o->get_DataType(&r.dataType), S_OK);
    EXPECT_EQ(o->get_ActionType(&r.actionType), S_OK);
    EXPECT_EQ(o->get_BMPfilePath(&b), S_OK);
    r.path = Text(b);
    EXPECT_EQ(o->get_ModifiedMenuName(&b), S_OK);
    r.modified = Text(b);
    EXPECT_EQ(o->get_MenuName(&b), S_OK);
    r.menu = Text(b);
    EXPECT_EQ(o->get_InstrumentModelNumber(&b), S_OK);
    r.model = Text(b);
    return r;
  }

  int Count(const std::string& command) const {
    auto texts = testsupport::CommandTexts(sim_->Log());
    return static_cast<int>(std::count(texts.begin(), texts.end(), command));
  }

  std::optional<testsupport::TempDir> temp_;
  std::optional<testsupport::ScopedEnv> tmpdir_;
  std::string tmp_;
  std::unique_ptr<SimProcess> sim_;
  Recorder recorder_;
};

TEST_F(Request, HiddenDialogAndAReachableAnalyzerGiveABitmapWithoutAnyWindow) {
  StartSim();
  auto tiff = Screen();
  auto o = Create();
  ASSERT_TRUE(o);
  ASSERT_EQ(o->put_ActionType(5), S_OK);
  // Pending window messages are dispatched once, after the dialog and before the request
  // asks the instrument anything.
  ui::EnsureApplication();
  int queriesWhenDispatched = -1;
  QTimer::singleShot(0, [&] { queriesWhenDispatched = Count("*idn?"); });
  double seconds = Run(o.Get());
  EXPECT_EQ(queriesWhenDispatched, 2) << "the dialog's two, not yet the request's";
  Outcome r = Read(o.Get());
  EXPECT_EQ(r.cancel, VARIANT_FALSE);
  EXPECT_EQ(r.dataType, 32);
  EXPECT_EQ(r.actionType, 1) << "set again by a request that produced a bitmap";
  EXPECT_EQ(fs::path(r.path).parent_path(), fs::path(tmp_));
  EXPECT_EQ(fs::path(r.path).filename().string().rfind("qrl", 0), 0u) << r.path;
  EXPECT_EQ(Classify(r.path, tiff), Image::Bitmap);
  EXPECT_EQ(r.modified, "7613B");
  EXPECT_EQ(r.menu, "7612A/13B");
  EXPECT_EQ(r.model, "");
  IDispatch* picture = reinterpret_cast<IDispatch*>(1);
  EXPECT_EQ(o->get_PictureBMP(&picture), S_OK);
  EXPECT_EQ(picture, nullptr);
  EXPECT_TRUE(recorder_.boxes.empty()) << recorder_.Texts()[0];
  EXPECT_TRUE(recorder_.modals.empty());
  EXPECT_EQ(Count("*idn?"), 3) << "the dialog's two queries and the request's own";
  EXPECT_LT(seconds, 10);

  // A second request makes a new dialog, whose check reuses the session left open: one
  // connection for both requests.
  ASSERT_EQ(o->put_ActionType(5), S_OK);
  Run(o.Get());
  Outcome again = Read(o.Get());
  EXPECT_EQ(again.cancel, VARIANT_FALSE);
  EXPECT_EQ(again.actionType, 1);
  EXPECT_NE(again.path, r.path) << "a new file for each request";
  EXPECT_EQ(Classify(again.path, tiff), Image::Bitmap);
  EXPECT_EQ(Classify(r.path, tiff), Image::Bitmap) << "the earlier file stays";
  EXPECT_EQ(Count("*idn?"), 6) << "the released dialog was made and checked anew";
  std::string log = sim_->Log();
  EXPECT_NE(log.find("- connection 1 from"), std::string::npos) << log;
  EXPECT_EQ(log.find("- connection 2 "), std::string::npos) << log;
  EXPECT_EQ(log.find("connection 1 closed"), std::string::npos) << "the shared session stays open\n"
                                                                << log;
}

TEST_F(Request, TheUsersCancelOpensNothingAndShowsNoMessage) {
  StartSim();
  auto o = Create();
  ASSERT_TRUE(o);
  ASSERT_EQ(o->put_showDialog(VARIANT_TRUE), S_OK);
  ASSERT_EQ(o->put_ActionType(5), S_OK);
  recorder_.click = "cmdCancel";
  recorder_.picture = temp_->File("dialog.png");
  Run(o.Get());
  Outcome r = Read(o.Get());
  EXPECT_EQ(testsupport::ReadFile(recorder_.picture).substr(0, 4), "\x89PNG");
  EXPECT_EQ(r.cancel, VARIANT_TRUE);
  EXPECT_EQ(r.actionType, 5);
  EXPECT_EQ(r.dataType, 32);
  EXPECT_EQ(r.path, "");
  ASSERT_EQ(recorder_.modals.size(), 1u);
  EXPECT_EQ(recorder_.modalNames[0], "frmSC_7612A");
  EXPECT_TRUE(recorder_.boxes.empty());
  EXPECT_EQ(Count("*idn?"), 2) << "only the dialog's check; the request asked nothing";
  EXPECT_EQ(Count("*cls"), 0);

  // The dialog was released: the next request makes one anew, which the user confirms.
  recorder_.click = "cmdOK";
  Run(o.Get());
  r = Read(o.Get());
  EXPECT_EQ(r.cancel, VARIANT_FALSE);
  EXPECT_EQ(r.actionType, 1);
  ASSERT_EQ(recorder_.modals.size(), 2u);
  EXPECT_EQ(Count("*idn?"), 5);
}

TEST_F(Request, AnAddressWhereNothingAnswersIsRetriedAtMostFourTimes) {
  // A port that was just free: nothing listens there.
  int port = 0;
  {
    SimProcess gone({"--port", "0"});
    port = gone.port();
  }
  const std::string nowhere = "TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET";
  struct Case {
    const char* name;
    std::function<ui::Answer(const ui::MessageBoxRequest&)> answer;
    size_t boxes;
  };
  const Case cases[] = {
      {"Retry every time", [](const ui::MessageBoxRequest&) { return ui::Retry; }, 4},
      {"Cancel at once", [](const ui::MessageBoxRequest&) { return ui::Cancel; }, 1},
      {"closed at once", [](const ui::MessageBoxRequest& b) { return *b.closeAnswer; }, 1},
      {"Cancel on the second",
       [this](const ui::MessageBoxRequest&) {
         return recorder_.boxes.size() == 2 ? ui::Cancel : ui::Retry;
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreAddress(nowhere);
    recorder_.boxes.clear();
    recorder_.answer = c.answer;
    auto o = Create();
    ASSERT_TRUE(o);
    ASSERT_EQ(o->put_ActionType(5), S_OK);
    double seconds = Run(o.Get());
    Outcome r = Read(o.Get());
    EXPECT_EQ(r.cancel, VARIANT_TRUE);
    EXPECT_EQ(r.actionType, 5);
    EXPECT_EQ(r.path, "");
    ASSERT_EQ(recorder_.boxes.size(), c.boxes);
    for (const auto& box : recorder_.boxes) {
      EXPECT_EQ(box.text, kAddressBox);
      EXPECT_EQ(box.title, "Pellion");
      EXPECT_EQ(box.icon, ui::Critical);
      EXPECT_EQ(box.buttons, ui::RetryCancel);
      EXPECT_EQ(box.defaultAnswer, ui::Retry);
      EXPECT_EQ(box.closeAnswer, std::optional<ui::Answer>(ui::Cancel));
    }
    EXPECT_EQ(Setting(kAddressKey), "") << "cleared, whatever was answered";
    EXPECT_TRUE(recorder_.modals.empty());
    EXPECT_LT(seconds, 10);
  }
}

TEST_F(Request, ASingleFieldIdentityIsReportedBareAndKeepsTheDialog) {
  StartSim({"--idn", "QUORELL 7613B"});
  auto o = Create();
  ASSERT_TRUE(o);
  ASSERT_EQ(o->put_ActionType(5), S_OK);
  ASSERT_EQ(o->put_showDialog(VARIANT_TRUE), S_OK);
  Run(o.Get());
  Outcome r = Read(o.Get());
  EXPECT_EQ(r.cancel, VARIANT_TRUE);
  EXPECT_EQ(r.modified, "7612A/13B");
  EXPECT_EQ(r.actionType, 5);
  EXPECT_EQ(r.path, "");
  ASSERT_EQ(recorder_.boxes.size(), 1u);
  EXPECT_EQ(recorder_.boxes[0].text, kErrorReport);
  EXPECT_EQ(recorder_.boxes[0].title, "Pellion");
  EXPECT_EQ(recorder_.boxes[0].icon, ui::NoIcon);
  EXPECT_EQ(recorder_.boxes[0].buttons, ui::OKOnly);
  EXPECT_EQ(Count("*idn?"), 3);
  EXPECT_EQ(Count("*cls"), 0) << "no capture";

  // The next request, from another add-in object too, shows the same dialog without making
  // and checking it again.
  auto other = Create();
  ASSERT_TRUE(other);
  ASSERT_EQ(other->put_showDialog(VARIANT_TRUE), S_OK);
  Run(other.Get());
  ASSERT_EQ(recorder_.modals.size(), 2u);
  EXPECT_EQ(recorder_.modals[1], recorder_.modals[0]);
  EXPECT_EQ(Count("*idn?"), 4) << "only the request's own query";
  EXPECT_EQ(Read(other.Get()).cancel, VARIANT_TRUE);
}

TEST_F(Request, AWrongModelTakesTheCapturesNoSessionPath) {
  StartSim({"--idn", "QUORELL,8590E,SIM0001,1.0"});
  auto o = Create();
  ASSERT_TRUE(o);
  Run(o.Get());
  Outcome r = Read(o.Get());
  EXPECT_EQ(r.cancel, VARIANT_TRUE) << "the request's own query succeeded, the capture did not";
  EXPECT_EQ(r.modified, "8590E");
  EXPECT_FALSE(r.path.empty()) << "the capture named its file before it failed";
  EXPECT_EQ(Classify(r.path, {}), Image::Empty);
  EXPECT_TRUE(recorder_.boxes.empty()) << recorder_.Texts()[0];
  EXPECT_EQ(Count("*cls"), 0);
}

TEST_F(Request, TheRegistryKeyNeitherMovesTheSettingsNorTheClearedAddress) {
  // Whatever key the host gives, of three characters or of four, the dialog keeps its
  // settings where it always does, and a failed address is cleared there.
  for (const char* key : {"abc", "abcd", "Quorell\\Elsewhere"}) {
    SCOPED_TRACE(key);
    StoreAddress("TCPIP::127.0.0.1::1::SOCKET");
    recorder_.boxes.clear();
    recorder_.answer = [](const ui::MessageBoxRequest&) { return ui::Cancel; };
    auto o = Create();
    ASSERT_TRUE(o);
    ASSERT_EQ(o->put_RegistryKey(com::BStr(key).Get()), S_OK);
    Run(o.Get());
    EXPECT_EQ(Read(o.Get()).cancel, VARIANT_TRUE);
    EXPECT_EQ(recorder_.boxes.size(), 1u);
    EXPECT_EQ(Setting(kAddressKey), "");
    std::string elsewhere;
    EXPECT_EQ(settings::GetSetting(key, kSection, kAddressKey, &elsewhere, "absent"), S_OK);
    EXPECT_EQ(elsewhere, "absent");
  }
  StartSim();
  auto o = Create();
  ASSERT_EQ(o->put_RegistryKey(com::BStr("abcd").Get()), S_OK);
  recorder_.answer = nullptr;
  Run(o.Get());
  EXPECT_EQ(Read(o.Get()).cancel, VARIANT_FALSE);
}

TEST_F(Request, ADialogThatCannotBeMadeIsReportedAndLeavesNoStaleOutcome) {
  StartSim();
  auto o = Create();
  ASSERT_TRUE(o);
  Run(o.Get());
  const Outcome first = Read(o.Get());
  ASSERT_EQ(first.cancel, VARIANT_FALSE);
  // A stored address that is not text makes the dialog's initialisation fail, whether the
  // dialog is first used to take the key (four characters) or to be shown (three).
  ASSERT_EQ(com::registry::SetNumber("HKCU\\Software\\Quorell\\Orvana\\Scrivo\\7612A/13B",
                                     kAddressKey, 5),
            ERROR_SUCCESS);
  for (const char* key : {"abcd", "abc"}) {
    SCOPED_TRACE(key);
    recorder_.boxes.clear();
    ASSERT_EQ(o->put_RegistryKey(com::BStr(key).Get()), S_OK);
    ASSERT_EQ(o->put_ActionType(5), S_OK);
    Run(o.Get());
    Outcome r = Read(o.Get());
    // The last request's bitmap is not this one's: the host must not take it for new.
    EXPECT_EQ(r.cancel, VARIANT_TRUE);
    EXPECT_EQ(r.path, first.path);
    EXPECT_EQ(r.actionType, 5);
    EXPECT_EQ(r.dataType, 32);
    ASSERT_EQ(recorder_.boxes.size(), 1u);
    EXPECT_EQ(recorder_.boxes[0].text.rfind(kErrorReport + "settings: ", 0), 0u)
        << recorder_.boxes[0].text;
    EXPECT_EQ(recorder_.boxes[0].title, "Pellion");
    EXPECT_TRUE(recorder_.modals.empty());
  }
}

TEST_F(Request, OnceARequestHasRunTheComponentStaysLoaded) {
  // Its dialogs and the shared session live on in the module after the request.
  StartSim();
  auto o = Create();
  ASSERT_TRUE(o);
  void* handle = dlopen((kLibDir + "/libTavenor.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(handle) << "loaded by the creation";
  auto canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
  ASSERT_TRUE(canUnloadNow);
  Run(o.Get());
  EXPECT_EQ(Read(o.Get()).cancel, VARIANT_FALSE);
  o.Reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  CoFreeUnusedLibraries();
  auto again = Create();
  ASSERT_TRUE(again);
  Run(again.Get());
  EXPECT_EQ(Read(again.Get()).cancel, VARIANT_FALSE);
  dlclose(handle);
}

TEST_F(Request, ARequestMadeWhileOneIsUnderWayRunsNothing) {
  StoreAddress("TCPIP::127.0.0.1::1::SOCKET");
  auto outer = Create();
  auto inner = Create();
  ASSERT_TRUE(outer && inner);
  size_t boxesSeenInside = 0;
  recorder_.answer = [&](const ui::MessageBoxRequest&) {
    if (recorder_.boxes.size() == 1) {
      EXPECT_EQ(inner->GetDataFromInstrument(), S_OK);
      boxesSeenInside = recorder_.boxes.size();
    }
    return ui::Cancel;
  };
  Run(outer.Get());
  EXPECT_EQ(boxesSeenInside, 1u) << "the inner request showed nothing";
  EXPECT_EQ(Read(inner.Get()).cancel, VARIANT_TRUE) << "and produced nothing";
  EXPECT_EQ(Read(outer.Get()).cancel, VARIANT_TRUE);
  EXPECT_EQ(recorder_.boxes.size(), 1u);
}

TEST_F(Request, TheHostMayReleaseTheObjectWhileItsRequestRuns) {
  StoreAddress("TCPIP::127.0.0.1::1::SOCKET");
  _IScrivo* o = Create().Detach();
  ASSERT_TRUE(o);
  recorder_.answer = [&](const ui::MessageBoxRequest&) {
    EXPECT_GT(o->Release(), 0u) << "the request keeps the object alive";
    return ui::Cancel;
  };
  EXPECT_EQ(o->GetDataFromInstrument(), S_OK);
}

TEST_F(Request, ThroughDispatchFromAnotherProgram) {
  // comcall in batch mode: no display, no responder, nothing waits for a person.
  StartSim();
  auto r = testsupport::Run(SCRIVO_BIN_DIR "/comcall",
                            {"Tavenor.IScrivo", "ActionType=5", "GetDataFromInstrument", "cancel",
                             "DataType", "ActionType", "ModifiedMenuName", "BMPfilePath"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string expected = "\nFalse\n32\n1\n7613B\n" + tmp_ + "/qrl";
  EXPECT_EQ(r.out.rfind(expected, 0), 0u) << r.out << r.err;
}

TEST_F(Request, OnARealDisplayAHiddenRequestWaitsForNoOne) {
  // Qt's xcb platform is not in batch mode: a window shown there would wait for a person,
  // and the run would end at its time-out.
  testsupport::XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  StartSim();
  testsupport::XClient on(x);
  auto r = testsupport::Run(testsupport::Quote(SCRIVO_BIN_DIR "/comcall") +
                            " Tavenor.IScrivo GetDataFromInstrument cancel DataType BMPfilePath");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(r.timedOut);
  // Standard error comes along: anything Qt says on its own is not held against it.
  size_t at = r.out.find("\nFalse\n32\n" + tmp_ + "/qrl");
  ASSERT_NE(at, std::string::npos) << r.out;
  at += std::string("\nFalse\n32\n").size();
  std::string path = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_EQ(Classify(path, {}), Image::Bitmap) << path;
}

// Faults along the way: each ends with the message the add-in gives for it (or none),
// within the time-outs, with cancel True unless the request could still succeed, and with
// the image file either a whole bitmap, the untouched TIFF bytes, or empty.
struct Fault {
  const char* name;
  std::vector<std::string> simArgs;
  enum Setup { Nothing, NoConverter, TempFolderUnusable, LeftNotANumber } setup;
  std::string message;  // the start of the only message box's text; empty for none
  const char* title;
  VARIANT_BOOL cancel;
  Image image;
  double seconds;  // at most
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class RequestFault : public Request, public ::testing::WithParamInterface<Fault> {};

TEST_P(RequestFault, EndsAsTheAddInSays) {
  const Fault& f = GetParam();
  StartSim(f.simArgs);
  auto tiff = Screen();
  std::optional<testsupport::TempDir> copy;
  std::string expectedFolder = tmp_;
  switch (f.setup) {
    case Fault::Nothing:
      break;
    case Fault::NoConverter:
      ASSERT_TRUE(Register(kLibDir + "/libRastova.so", true));
      break;
    case Fault::TempFolderUnusable: {
      // The temporary folder lies under a regular file; the fallback name is then made in
      // the add-in's own folder, here a registered copy of it.
      copy.emplace();
      for (const char* lib : {"libTavenor.so", "libcommodule.so", "libcomrt.so", "libscrivoui.so"})
        fs::copy_file(kLibDir + "/" + lib, copy->File(lib));
      ASSERT_TRUE(Register(copy->File("libTavenor.so")));
      expectedFolder = fs::canonical(copy->path()).string();
      std::string file = temp_->Write("file", "x");
      tmpdir_.emplace("TMPDIR", file + "/tmp");
      break;
    }
    case Fault::LeftNotANumber:
      ASSERT_EQ(settings::SaveSetting(kApplication, kSection, "Left", "left edge"), S_OK);
      break;
  }
  auto o = Create();
  ASSERT_TRUE(o);
  ASSERT_EQ(o->put_ActionType(5), S_OK);
  double seconds = Run(o.Get());
  Outcome r = Read(o.Get());
  EXPECT_EQ(r.cancel, f.cancel);
  EXPECT_EQ(r.actionType, f.cancel ? 5 : 1);
  EXPECT_LT(seconds, f.seconds);
  EXPECT_EQ(Classify(r.path, tiff), f.image) << r.path << " holds " << Name(Classify(r.path, tiff));
  if (f.image != Image::None) {
    EXPECT_EQ(fs::path(r.path).parent_path(), fs::path(expectedFolder));
  }
  if (f.message.empty()) {
    EXPECT_TRUE(recorder_.boxes.empty()) << recorder_.Texts()[0];
  } else {
    ASSERT_EQ(recorder_.boxes.size(), 1u);
    const auto& box = recorder_.boxes[0];
    EXPECT_EQ(box.text.rfind(f.message, 0), 0u) << box.text;
    EXPECT_GT(box.text.size(), f.message.size()) << "the failure is described";
    EXPECT_EQ(box.title, f.title);
    if (f.message == kCaptureError) {
      EXPECT_EQ(box.icon, ui::Critical);
      EXPECT_EQ(box.text.substr(box.text.size() - r.path.size() - 2), "\r\n" + r.path);
    } else {
      EXPECT_EQ(box.icon, ui::NoIcon);
    }
  }
  if (f.setup == Fault::NoConverter) Register(kLibDir + "/libRastova.so");
  if (copy) {
    o.Reset();
    Register(kLibDir + "/libTavenor.so");
  }
}

const Fault kFaults[] = {
    {"SilentAtTheDialogsCheck",
     {"--silent-after", "*idn?"},
     Fault::Nothing,
     kErrorReport,
     "Pellion",
     VARIANT_TRUE,
     Image::None,
     8},
    {"SilentAtTheRequestsQuery",
     {"--silent-after", "*idn?@3"},
     Fault::Nothing,
     kErrorReport,
     "Pellion",
     VARIANT_TRUE,
     Image::None,
     8},
    {"SilentAtTheCatalog",
     {"--silent-after", "CAT?"},
     Fault::Nothing,
     kCaptureError,
     "Quorell Scrivo 2",
     VARIANT_TRUE,
     Image::Empty,
     15 + 8},
    {"SilentAtTheSave",
     {"--silent-after", "SAVDTIF"},
     Fault::Nothing,
     kCaptureError,
     "Quorell Scrivo 2",
     VARIANT_TRUE,
     Image::Empty,
     15 + 8},
    {"SilentAtTheSecondBlock",
     {"--silent-after", "READ?@2"},
     Fault::Nothing,
     kCaptureError,
     "Quorell Scrivo 2",
     VARIANT_TRUE,
     Image::Empty,
     15 + 8},
    {"DroppedInsideABlock",
     {"--drop-after-bytes", "20000"},
     Fault::Nothing,
     kCaptureError,
     "Quorell Scrivo 2",
     VARIANT_TRUE,
     Image::Empty,
     8},
    {"ConverterNotRegistered",
     {},
     Fault::NoConverter,
     kCaptureError,
     "Quorell Scrivo 2",
     VARIANT_TRUE,
     Image::Tiff,
     8},
    {"TemporaryFolderUnusable",
     {},
     Fault::TempFolderUnusable,
     "",
     "",
     VARIANT_FALSE,
     Image::Bitmap,
     8},
    {"StoredLeftNotANumber", {}, Fault::LeftNotANumber, "", "", VARIANT_FALSE, Image::Bitmap, 8},
};

INSTANTIATE_TEST_SUITE_P(Faults, RequestFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
