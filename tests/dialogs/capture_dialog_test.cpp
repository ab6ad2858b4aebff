// The capture dialog: initialisation from the settings, the identity check's outcome, the
// hidden and modal shows, OK and Cancel, and the current dialog's life.
#include <QEvent>
#include <QPointer>
#include <QTabWidget>
#include <csignal>
#include <cstdlib>

#include "com/errorinfo.h"
#include "com/registry.h"
#include "dialog_fixture.h"
#include "dialogs/frmFindInstrument_2.h"
#include "support/scoped_env.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace dialogtest {
namespace {

using testsupport::SimProcess;

const std::string kInstrumentMessage =
    "This Add-In supports the 7612A and 7613A for capturing a screen image.";

// The window's show, paint and hide events, and the moment the modal show handed the
// window to the responder.
class ShowRecorder : public QObject {
 public:
  explicit ShowRecorder(QWidget* window) : window_(window) { window->installEventFilter(this); }
  ~ShowRecorder() override {
    if (window_) window_->removeEventFilter(this);
  }
  void Mark(const std::string& what) { events.push_back(what); }
  std::vector<std::string> events;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Show) events.push_back("show");
    if (e->type() == QEvent::Paint && (events.empty() || events.back() != "paint"))
      events.push_back("paint");
    if (e->type() == QEvent::Hide) events.push_back("hide");
    return false;
  }

 private:
  QPointer<QWidget> window_;
};

using CaptureDialog = DialogTest;

// ---- Initialisation ----------------------------------------------------------------------

class CaptureDialogEmptyAddress : public DialogTest, public ::testing::WithParamInterface<bool> {};

// An absent address and one stored as empty text (as the driver leaves it after an address
// that cannot be opened) are the same: the default, on the settings page.
TEST_P(CaptureDialogEmptyAddress, GivesTheDefaultOnTheSetIoPageAtTheDefaultPlace) {
  if (GetParam()) Store("I/O address", "");
  frmSC_7612A* d = Dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(Address(d), "GPIB::17");
  EXPECT_EQ(TextOf(*d, "lblAddress"), "GPIB::17");
  EXPECT_EQ(d->SelectedPage(), frmSC_7612A::kSetIoPage);
  EXPECT_EQ(d->Left(), 800);
  EXPECT_EQ(d->Top(), 800);
  EXPECT_EQ(d->Window()->frameGeometry().topLeft(), QPoint(ui::ToPixelsX(800), ui::ToPixelsY(800)));
  // No instrument on that bus here: the check fails.
  EXPECT_EQ(TextOf(*d, "lblConnected"), "Not Connected");
  EXPECT_FALSE(OkEnabled(*d));
  EXPECT_EQ(TextOf(*d, "lblInstrMsg"), kInstrumentMessage);
  EXPECT_EQ(Cancel(d), VARIANT_FALSE);
  EXPECT_FALSE(d->Visible());
  EXPECT_EQ(d->MousePointer(), ui::Pointer::Default);
  // Reading writes nothing.
  EXPECT_EQ(AllStored(),
            GetParam() ? std::vector<std::string>{"I/O address="} : std::vector<std::string>{});
  EXPECT_TRUE(responder_.boxes.empty());
}
INSTANTIATE_TEST_SUITE_P(AbsentOrEmpty, CaptureDialogEmptyAddress, ::testing::Bool());

TEST_F(CaptureDialog, StoredAddressThatPassesShowsConnectedOnTheInstrumentPage) {
  SimProcess sim({"--port", "0"});
  Store("I/O address", sim.TcpAddress());
  Store("Left", "1500");
  Store("top", "2250");
  frmSC_7612A* d = Dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(Address(d), sim.TcpAddress());
  EXPECT_EQ(TextOf(*d, "lblConnected"), "Connected");
  EXPECT_TRUE(OkEnabled(*d));
  EXPECT_EQ(d->SelectedPage(), frmSC_7612A::kInstrumentPage);
  EXPECT_EQ(d->Left(), 1500);
  EXPECT_EQ(d->Top(), 2250);
  // The check left the shared session open on the address, for the capture.
  ASSERT_TRUE(SharedSession);
  com::BStr open;
  ASSERT_EQ(SharedSession->get_SessionAddress(open.Put()), S_OK);
  EXPECT_EQ(open.Utf8(), sim.TcpAddress());
  EXPECT_TRUE(responder_.boxes.empty());
}

// An address where nothing listens, and one where the instrument never answers.
class CaptureDialogFailingAddress : public DialogTest,
                                    public ::testing::WithParamInterface<bool> {};

TEST_P(CaptureDialogFailingAddress, ShowsNotConnectedAndPaintsTheSetIoPageBeforeTheModalShow) {
  SilentListener silent;
  std::string address = GetParam() ? silent.Address() : RefusedAddress();
  Store("I/O address", address);
  frmSC_7612A* d = Dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(TextOf(*d, "lblConnected"), "Not Connected");
  EXPECT_FALSE(OkEnabled(*d));
  EXPECT_EQ(d->SelectedPage(), frmSC_7612A::kSetIoPage);

  // Hidden: nothing shows; the stored address is what the driver reads, checked or not.
  EXPECT_EQ(d->showDialog(VARIANT_FALSE), S_OK);
  EXPECT_FALSE(d->Visible());
  EXPECT_TRUE(responder_.modals.empty());
  EXPECT_EQ(Cancel(d), VARIANT_FALSE);
  EXPECT_EQ(Address(d), address);

  ShowRecorder recorder(d->Window());
  responder_.Queue("frmSC_7612A", [&](ui::Form& f) {
    recorder.Mark("modal");
    EXPECT_FALSE(f.Click("cmdOK"));  // disabled
    EXPECT_TRUE(f.Click("cmdCancel"));
  });
  EXPECT_EQ(d->showDialog(VARIANT_TRUE), S_OK);
  std::vector<std::string> head(recorder.events.begin(),
                                std::find(recorder.events.begin(), recorder.events.end(), "modal"));
  EXPECT_EQ(head, (std::vector<std::string>{"show", "paint", "hide", "show"}));
  EXPECT_EQ(Cancel(d), VARIANT_TRUE);
}
INSTANTIATE_TEST_SUITE_P(RefusedOrSilent, CaptureDialogFailingAddress, ::testing::Bool());

TEST_F(CaptureDialog, OnTheInstrumentPageTheModalShowComesStraight) {
  SimProcess sim({"--port", "0"});
  Store("I/O address", sim.TcpAddress());
  frmSC_7612A* d = Dialog();
  ASSERT_TRUE(d);
  ShowRecorder recorder(d->Window());
  responder_.Queue("frmSC_7612A", [&](ui::Form& f) {
    recorder.Mark("modal");
    f.Click("cmdOK");
  });
  d->showDialog(VARIANT_TRUE);
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events.front(), "show");
  EXPECT_EQ(std::count(recorder.events.begin(),
                       std::find(recorder.events.begin(), recorder.events.end(), "modal"), "hide"),
            0);
}

// A stored position that does not read as a number gives the default instead of a dialog
// that can never be made; the next save writes a good one over it.
struct PositionCase {
  std::string stored;
  double reads;
  friend void PrintTo(const PositionCase& c, std::ostream* os) {
    *os << "\"" << c.stored << "\" reads as " << c.reads;
  }
};

class CaptureDialogStoredPosition : public DialogTest,
                                    public ::testing::WithParamInterface<PositionCase> {};

TEST_P(CaptureDialogStoredPosition, ReadsAsItsNumberOrTheDefault) {
  Store("Left", GetParam().stored);
  Store("top", GetParam().stored);
  frmSC_7612A* d = Dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Left(), GetParam().reads);
  EXPECT_EQ(d->Top(), GetParam().reads);
  responder_.Queue("frmSC_7612A", [](ui::Form& f) { f.Click("cmdCancel"); });
  d->showDialog(VARIANT_TRUE);
  char expected[32];
  std::snprintf(expected, sizeof expected, "%g", GetParam().reads);
  EXPECT_EQ(Stored("Left"), expected);
  EXPECT_EQ(Stored("top"), expected);
}
INSTANTIATE_TEST_SUITE_P(Texts, CaptureDialogStoredPosition,
                         ::testing::Values(PositionCase{"1500", 1500}, PositionCase{" 1500 ", 1500},
                                           PositionCase{"1234.5", 1234.5}, PositionCase{"-45", -45},
                                           PositionCase{"+90", 90}, PositionCase{"1.5e3", 1500},
                                           PositionCase{"", 800}, PositionCase{"abc", 800},
                                           PositionCase{"12px", 800}, PositionCase{"1,5", 800},
                                           PositionCase{"--5", 800}, PositionCase{"nan", 800},
                                           PositionCase{"inf", 800}, PositionCase{"1e999", 800},
                                           PositionCase{"1e30", 800}));

// ---- OK and Cancel -------------------------------------------------------------------

// What each button leaves: both save the window's place where the user left it and the
// address shown; OK hides the window and keeps it, Cancel closes it.
TEST_F(CaptureDialog, CancelSavesExactlyAsOkDoes) {
  SimProcess sim({"--port", "0"});
  std::map<std::string, std::vector<std::string>> saved;
  for (std::string button : {"cmdOK", "cmdCancel"}) {
    SCOPED_TRACE(button);
    com::registry::DeleteTree("HKEY_CURRENT_USER\\Software\\Quorell");
    Store("I/O address", sim.TcpAddress());
    frmSC_7612A* d = Dialog();
    ASSERT_TRUE(d);
    responder_.Queue("frmSC_7612A", [&](ui::Form& f) {
      EXPECT_TRUE(f.Visible());
      f.Move(3000, 1200);
      EXPECT_TRUE(f.Click(button));
    });
    EXPECT_EQ(d->showDialog(VARIANT_TRUE), S_OK);
    EXPECT_FALSE(d->Visible());
    saved[button] = AllStored();
    if (button == "cmdOK") {
      EXPECT_EQ(Cancel(d), VARIANT_FALSE);
      EXPECT_TRUE(d->Loaded());
      // Shown again (the driver's next attempt): the state it was left in.
      responder_.Queue("frmSC_7612A", [&](ui::Form& f) {
        EXPECT_EQ(TextOf(f, "lblAddress"), sim.TcpAddress());
        EXPECT_EQ(TextOf(f, "lblConnected"), "Connected");
        EXPECT_TRUE(OkEnabled(f));
        EXPECT_EQ(d->SelectedPage(), frmSC_7612A::kInstrumentPage);
        f.Click("cmdOK");
      });
      d->showDialog(VARIANT_TRUE);
    } else {
      EXPECT_EQ(Cancel(d), VARIANT_TRUE);
      EXPECT_FALSE(d->Loaded());
      EXPECT_EQ(Address(d), sim.TcpAddress());
    }
    ReleaseCaptureDialog();
  }
  EXPECT_EQ(saved["cmdOK"],
            (std::vector<std::string>{"I/O address=" + sim.TcpAddress(), "Left=3000", "top=1200"}));
  EXPECT_EQ(saved["cmdCancel"], saved["cmdOK"]);
  EXPECT_TRUE(responder_.boxes.empty());
}

// A store that fails while OK saves: the user is told, and the capture goes on.
TEST_F(CaptureDialog, OkReportsSettingsThatCannotBeSaved) {
  SimProcess sim({"--port", "0"});
  Store("I/O address", sim.TcpAddress());
  frmSC_7612A* d = Dialog();
  ASSERT_TRUE(d);
  testsupport::TempDir dir;
  std::string blocked = dir.Write("file", "") + "/registry.db";
  responder_.Queue("frmSC_7612A", [&](ui::Form& f) {
    testsupport::ScopedEnv registry("COMRT_REGISTRY", blocked);
    f.Click("cmdOK");
  });
  d->showDialog(VARIANT_TRUE);
  EXPECT_FALSE(d->Visible());
  EXPECT_EQ(Cancel(d), VARIANT_FALSE);
  ASSERT_EQ(responder_.boxes.size(), 1u);
  EXPECT_EQ(responder_.boxes[0].title, "Pellion");
  EXPECT_EQ(responder_.boxes[0].icon, ui::Critical);
  EXPECT_NE(responder_.boxes[0].text.find("cannot be saved"), std::string::npos);
  EXPECT_EQ(Stored("Left"), std::nullopt);
}

// ---- Members the driver uses ---------------------------------------------------------

TEST_F(CaptureDialog, RegistryKeyAndHasInstrumentIdAnswerTheSameInEveryState) {
  frmSC_7612A* d = Dialog();
  ASSERT_TRUE(d);
  auto check = [&] {
    VARIANT_BOOL has = 0;
    EXPECT_EQ(d->get_hasInstrumentID(&has), S_OK);
    EXPECT_EQ(has, VARIANT_TRUE);
    std::string key;
    EXPECT_EQ(d->get_RegistryKey(&key), S_OK);
    EXPECT_EQ(key, "Quorell\\Orvana\\Scrivo");
  };
  check();
  // The add-in's key arrives after the settings were read; they stay where they are.
  EXPECT_EQ(d->put_RegistryKey("Quorell\\Orvana"), S_OK);
  EXPECT_EQ(d->put_RegistryKey("Elsewhere"), S_OK);
  check();
  EXPECT_EQ(d->put_cancel(5), S_OK);
  EXPECT_EQ(Cancel(d), 5);
  responder_.Queue("frmSC_7612A", [](ui::Form& f) { f.Click("cmdCancel"); });
  d->showDialog(VARIANT_TRUE);
  check();
  EXPECT_EQ(d->get_cancel(nullptr), E_POINTER);
}

// ---- The current dialog ----------------------------------------------------------------

TEST_F(CaptureDialog, CurrentDialogIsInitialisedOnceUntilReleasedAndReleaseSavesNothing) {
  SimProcess sim({"--port", "0"});
  Store("I/O address", sim.TcpAddress());
  frmSC_7612A* first = Dialog();
  ASSERT_TRUE(first);
  EXPECT_EQ(TextOf(*first, "lblConnected"), "Connected");
  first->Move(4500, 3000);

  // The driver gives up on the address and clears it; the dialog is not read again.
  Store("I/O address", "");
  EXPECT_EQ(Dialog(), first);
  EXPECT_EQ(Address(first), sim.TcpAddress());

  ReleaseCaptureDialog();
  EXPECT_EQ(AllStored(), std::vector<std::string>{"I/O address="});
  frmSC_7612A* next = Dialog();
  ASSERT_TRUE(next);
  EXPECT_EQ(Address(next), "GPIB::17");
  EXPECT_EQ(next->SelectedPage(), frmSC_7612A::kSetIoPage);
  EXPECT_EQ(next->Left(), 800);
}

TEST_F(CaptureDialog, SettingsStoreThatFailsFailsInitialisationAndKeepsNoDialog) {
  testsupport::TempDir dir;
  frmSC_7612A* d = reinterpret_cast<frmSC_7612A*>(1);
  HRESULT hr;
  std::string why;
  {
    testsupport::ScopedEnv registry("COMRT_REGISTRY", dir.Write("file", "") + "/registry.db");
    hr = CurrentCaptureDialog(&d);
    why = com::Utf16ToUtf8(com::TakeError(hr).description);
  }
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(d, nullptr);
  EXPECT_NE(why.find("settings"), std::string::npos) << why;
  // Nothing was kept: the next use initialises, now successfully.
  EXPECT_TRUE(Dialog());
  EXPECT_EQ(CurrentCaptureDialog(nullptr), E_POINTER);
}

}  // namespace
}  // namespace dialogtest
