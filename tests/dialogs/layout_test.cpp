// Both windows as laid out: every control at its twips rectangle with its text, fixed-size
// windows without minimize and maximize buttons, the focus order, and Enter and Esc.
#include <QApplication>
#include <QKeyEvent>
#include <QTabWidget>

#include "dialog_fixture.h"
#include "dialogs/frmFindInstrument_2.h"
#include "support/sim_process.h"

namespace dialogtest {
namespace {

// One control's expected place: its rectangle in twips, its text, and the tab page that must be
// selected before it can be measured.
struct Placed {
  std::string name;
  ui::Twips at;
  std::string text;  // "*": not compared
  int page = -1;     // the tab page it sits on; -1 for none
};

// Page 0 is the Instrument tab and page 1 is Set I/O; cmdOK and cmdCancel have no page, so they
// are measured on whichever page the previous entry selected.
const std::vector<Placed> kCaptureControls = {
    {"SSTab1", {0, 0, 8165, 4215}, "*"},
    {"lblInstrMsg",
     {720, 1080, 5295, 855},
     "This Add-In supports the 7612A and 7613A for capturing a screen image.",
     0},
    {"Label3", {720, 2280, 6855, 975}, "Click on OK to get the screen image.", 0},
    {"Label5", {720, 1200, 1695, 255}, "I/O address:", 1},
    {"lblAddress", {720, 1440, 5295, 375}, "GPIB::17", 1},
    {"lblConnected", {3360, 2280, 4575, 615}, "Not Connected", 1},
    {"cmdFindInstrument", {5520, 3480, 2175, 495}, "Find Instrument", 1},
    {"cmdOK", {5040, 4320, 1455, 495}, "OK"},
    {"cmdCancel", {6600, 4320, 1455, 495}, "Cancel"},
};

// This window has no SSTab1, so the tab widget in ExpectControls is null; that holds only because
// every entry here keeps page -1.
const std::vector<Placed> kFindControls = {
    {"QrlDiscoveryCtl1", {10, 0, 8175, 3845}, "*"},
    {"cmdOK", {5040, 3840, 1455, 495}, "Close"},
    {"cmdCancel", {6600, 3840, 1455, 495}, "Cancel"},
};

// Width and height are in twips and are converted to pixels; equal size, minimum and maximum means
// the user cannot resize the window.
void ExpectWindow(ui::Form& form, const std::string& title, int width, int height) {
  QWidget* w = form.Window();
  EXPECT_EQ(w->windowTitle().toStdString(), title);
  QSize client(ui::ToPixelsX(width), ui::ToPixelsY(height));
  EXPECT_EQ(w->size(), client);
  EXPECT_EQ(w->minimumSize(), client);
  EXPECT_EQ(w->maximumSize(), client);
  Qt::WindowFlags flags = w->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  // The mask keeps only the window-type bits, so the hint flags checked above do not disturb this
  // comparison.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);  // no taskbar entry
}

void ExpectControls(ui::Form& form, const std::vector<Placed>& controls) {
  auto* tabs = qobject_cast<QTabWidget*>(form.Control("SSTab1"));
  for (const Placed& c : controls) {
    SCOPED_TRACE(c.name);
    if (c.page >= 0) {
      tabs->setCurrentIndex(c.page);
      // Lets the page switch take effect before the control on that page is measured.
      QApplication::processEvents();
    }
    // Both sides are in pixels: PixelsOf converts the twips rectangle the same way the dialog
    // would place it.
    EXPECT_EQ(PlaceOf(form, c.name), PixelsOf(c.at));
    if (c.text != "*") {
      EXPECT_EQ(TextOf(form, c.name), c.text);
    }
  }
}

// The named controls that Tab visits from the window's first focus until it comes back
// round, each once however many stops it has inside.
std::vector<std::string> TabVisits(ui::Form& form, const std::vector<std::string>& names) {
  QWidget* window = form.Window();
  std::vector<std::string> visits;
  // The cap of 50 presses ends the walk if focus never comes back to the first control.
  for (int i = 0; i < 50; ++i) {
    QWidget* focus = window->focusWidget();
    std::string owner = "(none)";
    // Walks up from the focused widget to its nearest listed ancestor, so a stop inside a compound
    // control, such as the tab bar, counts as SSTab1; a stop with no listed ancestor is recorded
    // as "(none)".
    for (QWidget* w = focus; w && w != window; w = w->parentWidget())
      if (std::find(names.begin(), names.end(), w->objectName().toStdString()) != names.end()) {
        owner = w->objectName().toStdString();
        break;
      }
    // Repeats in a row collapse, so several stops inside one control are recorded once.
    if (visits.empty() || visits.back() != owner) visits.push_back(owner);
    // The walk stops on a lost focus or when the first owner comes round again, so a full cycle
    // ends with the first name repeated, as in {"SSTab1", "cmdCancel", "cmdFindInstrument",
    // "SSTab1"}.
    if (!focus || (visits.size() > 1 && visits.back() == visits.front())) break;
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(focus, &tab);
  }
  return visits;
}

using DialogLayout = DialogTest;

TEST_F(DialogLayout, CaptureDialog) {
  frmSC_7612A* d = Dialog();
  ASSERT_TRUE(d);
  bool shown = false;
  // The responder runs this check while the dialog is shown; showDialog below returns only after
  // the check presses Cancel.
  responder_.Queue("frmSC_7612A", [&](ui::Form& f) {
    shown = true;
    ExpectWindow(f, "Quorell Screen Capture", 8160, 4890);
    // No title-bar close: Cancel is the way out.
    EXPECT_FALSE(f.Window()->windowFlags() & Qt::WindowCloseButtonHint);
    auto* tabs = qobject_cast<QTabWidget*>(f.Control("SSTab1"));
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0).toStdString(), "Instrument");
    EXPECT_EQ(tabs->tabText(1).toStdString(), "Set I/O");
    ExpectControls(f, kCaptureControls);
    EXPECT_EQ(f.Control("lblConnected")->font().pointSizeF(), 13.5);
    EXPECT_TRUE(qobject_cast<QPushButton*>(f.Control("cmdOK"))->isDefault());

    // OK is off (nothing answers on that bus here), so Tab passes it by.
    tabs->setCurrentIndex(1);
    EXPECT_EQ(TabVisits(f, {"SSTab1", "cmdOK", "cmdCancel", "cmdFindInstrument"}),
              (std::vector<std::string>{"SSTab1", "cmdCancel", "cmdFindInstrument", "SSTab1"}));
    f.Click("cmdCancel");
  });
  d->showDialog(VARIANT_TRUE);
  EXPECT_TRUE(shown);
}

// With OK enabled the whole order shows, and Enter and Esc press the two buttons.
TEST_F(DialogLayout, CaptureDialogFocusOrderAndKeys) {
  // A simulator on a free port answers at the stored address, so the dialog connects and OK is
  // enabled.
  testsupport::SimProcess sim({"--port", "0"});
  Store("I/O address", sim.TcpAddress());
  // Each key gets a fresh dialog, and that dialog is released at the end of its pass.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    frmSC_7612A* d = Dialog();
    ASSERT_TRUE(d);
    responder_.Queue("frmSC_7612A", [&](ui::Form& f) {
      auto* tabs = qobject_cast<QTabWidget*>(f.Control("SSTab1"));
      tabs->setCurrentIndex(1);
      EXPECT_EQ(TabVisits(f, {"SSTab1", "cmdOK", "cmdCancel", "cmdFindInstrument"}),
                (std::vector<std::string>{"SSTab1", "cmdOK", "cmdCancel", "cmdFindInstrument",
                                          "SSTab1"}));
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      // After TabVisits, focus is back on the tab control, so Enter reaches OK only as the default
      // button.
      QApplication::sendEvent(f.Window()->focusWidget(), &press);
      EXPECT_FALSE(f.Visible());
    });
    d->showDialog(VARIANT_TRUE);
    VARIANT_BOOL cancel = 0;
    d->get_cancel(&cancel);
    // Escape leaves cancel set to VARIANT_TRUE; Enter, which presses OK, clears it.
    EXPECT_EQ(cancel, key == Qt::Key_Escape ? VARIANT_TRUE : VARIANT_FALSE);
    ReleaseCaptureDialog();
  }
}

TEST_F(DialogLayout, FindDialog) {
  // The Find Instrument dialog is shown on its own here, with no capture dialog behind it.
  frmFindInstrument_2 find;
  bool shown = false;
  responder_.Queue("frmFindInstrument_2", [&](ui::Form& f) {
    shown = true;
    ExpectWindow(f, "Find Instrument", 8115, 4425);
    ExpectControls(f, kFindControls);
    EXPECT_TRUE(qobject_cast<QPushButton*>(f.Control("cmdOK"))->isDefault());
    EXPECT_EQ(
        TabVisits(f, {"QrlDiscoveryCtl1", "cmdCancel", "cmdOK"}),
        (std::vector<std::string>{"QrlDiscoveryCtl1", "cmdCancel", "cmdOK", "QrlDiscoveryCtl1"}));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(f.Window()->focusWidget(), &esc);
    EXPECT_FALSE(f.Visible());
  });
  ASSERT_EQ(find.ShowFor(nullptr), S_OK);
  EXPECT_TRUE(shown);
  VARIANT_BOOL cancel = 0;
  find.get_cancel(&cancel);
  EXPECT_EQ(cancel, VARIANT_TRUE);
  // Runs only after cancel has been read, because Close ends the dialog.
  find.Close();
}

}  // namespace
}  // namespace dialogtest
