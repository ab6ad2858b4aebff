// Whole data requests: what the user sees and gets, the retries, the settings, and the
// add-in's life around a request.
#include <dlfcn.h>

#include <QTimer>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "request_fixture.h"

using namespace requesttest;

namespace {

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

}  // namespace
