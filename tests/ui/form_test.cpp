// Forms under the offscreen platform: layout in twips, load and unload, modal shows
// answered by responders and by batch mode, keys, position, pointer, repaint, pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "recording_responder.h"
#include "sample_form.h"
#include "support/temp_dir.h"
#include "ui/ui.h"

namespace {

using testsupport::RecordingResponder;
using testsupport::SampleForm;

// The position within the top-level window rather than the direct parent, together with the size,
// so results compare with the form's own twip layout.
QRect Rect(QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

// Measured from the tab control, so the height of the tab strip does not enter the page controls'
// rectangles.
QRect InTabs(QWidget* w, QTabWidget* tabs) {
  return QRect(w->mapTo(tabs, QPoint(0, 0)), w->size());
}

TEST(Form, TwipsLayout) {
  ui::EnsureApplication();
  // Twips per pixel are 1440 / DPI, which is 15 at 96. Every pixel value below depends on this, so
  // the test stops if the screen reports another DPI.
  ASSERT_DOUBLE_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 96.0);
  EXPECT_DOUBLE_EQ(ui::TwipsPerPixelX(), 15.0);
  EXPECT_DOUBLE_EQ(ui::TwipsPerPixelY(), 15.0);

  SampleForm form;
  QWidget* w = form.Window();
  form.Show();
  // 8160 / 15 = 544 and 4890 / 15 = 326.
  EXPECT_EQ(w->size(), QSize(544, 326));  // 8160 x 4890 twips
  EXPECT_EQ(w->minimumSize(), w->maximumSize()) << "fixed size";
  EXPECT_EQ(w->windowTitle(), "Quorell Screen Capture");
  Qt::WindowFlags flags = w->windowFlags();
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool) << "no taskbar entry";
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

  // 8165 / 15 = 544.33, which lands on 544 pixels; 4215 / 15 = 281.
  EXPECT_EQ(Rect(form.Control("SSTab1")), QRect(0, 0, 544, 281));   // 8165 x 4215
  // 5040, 4320, 1455 and 495 twips divided by 15 give 336, 288, 97 and 33.
  EXPECT_EQ(Rect(form.Control("cmdOK")), QRect(336, 288, 97, 33));  // 5040 4320 1455 495
  EXPECT_EQ(Rect(form.Control("cmdCancel")), QRect(440, 288, 97, 33));
  // Controls on the pages are measured from the tab control's corner, whatever the strip.
  EXPECT_EQ(InTabs(form.Control("lblInstrMsg"), form.tabs), QRect(48, 72, 353, 57));
  // The second page's controls are measured after that page is made current.
  form.tabs->setCurrentIndex(1);
  EXPECT_EQ(InTabs(form.Control("cmdFindInstrument"), form.tabs), QRect(368, 232, 145, 33));
  EXPECT_EQ(InTabs(form.Control("lblConnected"), form.tabs), QRect(224, 152, 305, 41));
  // The window-relative y must exceed the tab bar's height, so page content sits under the strip
  // even though InTabs counts from the tab control's corner.
  EXPECT_GT(form.Control("lblConnected")->mapTo(w, QPoint(0, 0)).y(), form.tabs->tabBar()->height())
      << "below the strip";

  // Fonts: one not installed falls back to the system's sans-serif face at that size.
  QFont connected = form.Control("lblConnected")->font();
  EXPECT_DOUBLE_EQ(connected.pointSizeF(), 13.5);
  // QFontInfo reports the family actually resolved, not the requested one, so it is compared with
  // the resolved system font.
  EXPECT_EQ(QFontInfo(connected).family(),
            QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family());
  QLabel* serif =
      form.AddLabel(nullptr, "lblSerif", {0, 0, 1000, 300}, "x", ui::Font{"DejaVu Serif", 9});
  // An installed family is kept as asked, so this passes only where DejaVu Serif is installed.
  EXPECT_EQ(QFontInfo(serif->font()).family(), "DejaVu Serif");
  // An unknown name gives nullptr.
  EXPECT_EQ(form.Control("nothing"), nullptr);
}

TEST(Form, LoadAndUnloadEvents) {
  SampleForm form;
  EXPECT_FALSE(form.Loaded());
  // Control does not load the form; only Window() does, as the empty events show.
  EXPECT_EQ(form.Control("cmdOK"), nullptr) << "asking for a control loads nothing";
  EXPECT_FALSE(form.Visible());
  EXPECT_EQ(form.events, std::vector<std::string>{});
  // The first Window() loads the form with CreateControls and Load. The second returns the same
  // window and adds no events.
  QWidget* first = form.Window();
  EXPECT_EQ(form.Window(), first);
  EXPECT_TRUE(form.Loaded());
  EXPECT_EQ(form.events, (std::vector<std::string>{"CreateControls", "Load"}));

  // Close appends "Unload". The second Close adds nothing, so three events remain.
  form.Close();
  EXPECT_FALSE(form.Loaded());
  EXPECT_EQ(form.Control("cmdOK"), nullptr);
  form.Close();  // nothing more to close
  EXPECT_EQ(form.events.back(), "Unload");
  EXPECT_EQ(form.events.size(), 3u);

  // The title bar's close unloads as Close does; a new use loads a new window.
  form.Show();
  // QPointer becomes null when its widget is deleted, so the deletion can be seen without a
  // dangling pointer.
  QPointer<QWidget> second = form.Window();
  ASSERT_TRUE(second->close());
  EXPECT_FALSE(form.Loaded());
  EXPECT_EQ(form.events, (std::vector<std::string>{"CreateControls", "Load", "Unload",
                                                   "CreateControls", "Load", "Unload"}));
  // Pending events are processed here, after which the closed window must be gone.
  ui::DoEvents();
  EXPECT_TRUE(second.isNull()) << "a closed window is deleted once its events are over";
}

TEST(Form, ModalShowReturnsWhenTheResponderHidesOrClosesTheWindow) {
  RecordingResponder responder;
  SampleForm form;
  struct Case {
    std::string what;
    std::function<void(ui::Form&)> act;
    bool loadedAfter;
  } cases[] = {
      {"OK hides", [](ui::Form& f) { EXPECT_TRUE(f.Click("cmdOK")); }, true},
      {"Cancel closes", [](ui::Form& f) { EXPECT_TRUE(f.Click("cmdCancel")); }, false},
      {"Hide", [](ui::Form& f) { f.Hide(); }, true},
      {"title bar", [](ui::Form& f) { f.Window()->close(); }, false},
      {"Esc presses Cancel",
       [](ui::Form& f) {
         QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QCoreApplication::sendEvent(f.Window(), &esc);
       },
       false},
      {"Enter presses OK",
       [](ui::Form& f) {
         QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
         QCoreApplication::sendEvent(f.Window(), &enter);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form.events.clear();
    // Runs once the modal window is up. c is captured by reference, which holds because ShowModal
    // returns within the iteration.
    responder.onModal = [&](ui::Form& f) {
      EXPECT_TRUE(f.Visible());
      EXPECT_EQ(f.Window()->windowModality(), Qt::ApplicationModal);
      auto* label = qobject_cast<QLabel*>(f.Control("Label3"));
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->text(), "Click on OK to get the screen image.");
      // The action ends the modal show. Cancel, title-bar close and Esc (Cancel) unload the form;
      // OK, Hide and Enter (OK) only hide it, which loadedAfter records.
      c.act(f);
    };
    form.ShowModal();
    EXPECT_FALSE(form.Visible());
    EXPECT_EQ(form.Loaded(), c.loadedAfter);
    if (form.Loaded()) {
      EXPECT_EQ(form.Window()->windowModality(), Qt::NonModal) << "modal only while shown so";
    }
  }
  // One modal per case. The form built without a name reports "frmSample".
  EXPECT_EQ(responder.modals().size(), 6u);
  EXPECT_EQ(responder.modals().front(), "frmSample");
}

TEST(Form, NestedModalWindowsAndClicksAsAUser) {
  RecordingResponder responder;
  SampleForm capture("frmSC_7612A"), find("frmFindInstrument_2", "Find Instrument");
  // Find's OK only hides it, so the nested ShowModal returns and onFind goes on to Close it, which
  // gives find's Unload.
  find.onOK = [&] { find.Hide(); };
  // Runs on the capture form's Find button: a modal show of find nested inside capture's, owned by
  // capture, then "after Find".
  capture.onFind = [&] {
    find.ShowModal(&capture);
    capture.events.push_back("after Find");
    find.Close();
  };
  responder.onModal = [&](ui::Form& f) {
    if (&f == &capture) {
      // Click returns false for a control on a page not shown.
      EXPECT_FALSE(capture.Click("cmdFindInstrument")) << "on the page not shown";
      capture.tabs->setCurrentIndex(1);
      EXPECT_TRUE(capture.Click("cmdFindInstrument"));
      // The nested modal show, "after Find" and find.Close() all run inside the click, so find is
      // already unloaded when Click returns.
      EXPECT_TRUE(find.Loaded() == false) << "closed after use";
      capture.Control("cmdOK")->setEnabled(false);
      EXPECT_FALSE(capture.Click("cmdOK")) << "disabled";
      EXPECT_FALSE(capture.Click("nothing"));
      capture.Control("cmdOK")->setEnabled(true);
      EXPECT_TRUE(capture.Click("cmdOK"));
    } else {
      EXPECT_EQ(f.Name(), "frmFindInstrument_2");
      // While find is modal, capture's buttons refuse clicks.
      EXPECT_FALSE(capture.Click("cmdCancel")) << "behind the modal Find window";
      ASSERT_NE(f.Window()->windowHandle(), nullptr);
      // Passing &capture to ShowModal makes find's native window transient for capture's.
      EXPECT_EQ(f.Window()->windowHandle()->transientParent(), capture.Window()->windowHandle())
          << "owned by the capture window";
      EXPECT_TRUE(f.Click("cmdOK"));
    }
  };
  capture.ShowModal();
  EXPECT_EQ(responder.modals(), (std::vector<std::string>{"frmSC_7612A", "frmFindInstrument_2"}));
  EXPECT_EQ(capture.events,
            (std::vector<std::string>{"CreateControls", "Load", "Find", "after Find", "OK"}));
  // Find records its own OK, then the Unload from capture's handler.
  EXPECT_EQ(find.events, (std::vector<std::string>{"CreateControls", "Load", "OK", "Unload"}));
  EXPECT_TRUE(capture.Loaded());
  // Capture's OK hid the form and kept it loaded.
  EXPECT_FALSE(capture.Visible());
}

// Offscreen without a responder is batch mode: the default button when enabled, else the
// cancel button, and the show returns whatever the handlers do.
TEST(Form, BatchRuleAnswersModalWindows) {
  // Batch mode holds here because the platform is offscreen and no responder is set.
  ASSERT_TRUE(ui::BatchMode());
  SampleForm form;
  form.ShowModal();
  EXPECT_EQ(form.events.back(), "OK");
  EXPECT_TRUE(form.Loaded());

  // With OK disabled, the rule presses Cancel, which unloads.
  form.Window()->findChild<QPushButton*>("cmdOK")->setEnabled(false);
  form.ShowModal();
  EXPECT_EQ(form.events.back(), "Unload");
  EXPECT_FALSE(form.Loaded());

  // Handlers that keep the window open (a message box, then nothing): still returns.
  form.onOK = [&] { ui::MsgBox("Pellion", "No connection established", ui::Critical); };
  form.onCancel = [] {};
  // The message box in batch mode writes "[title] text" to standard error, captured here.
  testing::internal::CaptureStderr();
  form.ShowModal();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(form.Visible());
  EXPECT_NE(err.find("[Pellion] No connection established\n"), std::string::npos) << err;
  // The first show, with OK disabled, ends in Unload. The second presses OK, then Cancel, and
  // returns hidden but still loaded, with no Unload.
  EXPECT_EQ(form.events,
            (std::vector<std::string>{"CreateControls", "Load", "OK", "Cancel", "Unload",
                                      "CreateControls", "Load", "OK", "Cancel"}));

  // A responder that does nothing leaves the window to the same rule.
  RecordingResponder responder;
  // The responder sets no onModal, so the batch rule still presses OK, and this onOK hides the
  // window.
  form.onOK = [&] { form.Hide(); };
  form.ShowModal();
  EXPECT_EQ(form.events.back(), "OK");
  EXPECT_FALSE(form.Visible());
}

TEST(Form, ShowHideRefreshAndPosition) {
  SampleForm form;
  // The capture dialog's pattern: shown without a modal loop, repainted, hidden.
  form.Show();
  EXPECT_TRUE(form.Visible());
  EXPECT_EQ(form.Window()->windowModality(), Qt::NonModal);
  int paints = 0;
  // Counts paint events so that a repaint can be observed.
  struct Counter : QWidget {
    int* paints;
    explicit Counter(int* p) : paints(p) {}
    void paintEvent(QPaintEvent*) override { ++*paints; }
  };
  auto* counter = new Counter(&paints);
  // 4500 twips down is 300 pixels, and 300 twips square is 20 x 20 pixels.
  form.Place(nullptr, counter, "counter", {0, 4500, 300, 300});
  // The first paint is flushed here, so the count compared later comes only from Refresh.
  ui::DoEvents();
  int before = paints;
  form.Refresh();
  EXPECT_GT(paints, before) << "painted before Refresh returned";
  form.Hide();
  EXPECT_FALSE(form.Visible());
  EXPECT_TRUE(form.Loaded());

  // Twips in, twips out, even where they fall between pixels; the outer corner is placed.
  form.Move(800, 800);
  // 800 / 15 = 53.33 places the frame at 53, yet Left and Top give back 800, not 53 * 15 = 795:
  // the twip value is kept.
  EXPECT_EQ(form.Window()->frameGeometry().topLeft(), QPoint(53, 53));
  EXPECT_DOUBLE_EQ(form.Left(), 800);
  EXPECT_DOUBLE_EQ(form.Top(), 800);
  form.Show();
  EXPECT_EQ(form.Window()->frameGeometry().topLeft(), QPoint(53, 53));
  EXPECT_DOUBLE_EQ(form.Left(), 800);
  form.Window()->move(60, 70);  // moved by other means: read from the pixels
  // After a move by other means the pixels are read again: 60 * 15 = 900 and 70 * 15 = 1050.
  EXPECT_DOUBLE_EQ(form.Left(), 900);
  EXPECT_DOUBLE_EQ(form.Top(), 1050);
  form.Move(1500, 3000);
  // 1500 / 15 = 100 and 3000 / 15 = 200, exact.
  EXPECT_EQ(form.Window()->frameGeometry().topLeft(), QPoint(100, 200));
}

TEST(Form, MousePointerIsSetAndRestored) {
  SampleForm form;
  // Default before the form is shown.
  EXPECT_EQ(form.MousePointer(), ui::Pointer::Default);
  form.Show();
  form.SetMousePointer(ui::Pointer::Wait);
  EXPECT_EQ(form.MousePointer(), ui::Pointer::Wait);
  EXPECT_EQ(form.Window()->cursor().shape(), Qt::WaitCursor);
  EXPECT_EQ(form.Control("lblAddress")->cursor().shape(), Qt::WaitCursor)
      << "over the whole window";
  form.SetMousePointer(ui::Pointer::Default);
  EXPECT_EQ(form.MousePointer(), ui::Pointer::Default);
  EXPECT_EQ(form.Window()->cursor().shape(), Qt::ArrowCursor);
}

TEST(Form, FocusOrderAndEnterOnTheFocusedButton) {
  SampleForm form;
  form.Show();
  form.tabs->setCurrentIndex(1);
  QWidget* w = form.Window();
  // Tab keys and focus need an active window. DoEvents lets the activation happen before the
  // assertion.
  w->activateWindow();
  ui::DoEvents();
  ASSERT_TRUE(w->isActiveWindow());
  std::vector<std::string> order;
  for (int i = 0; i < 5; ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // Any focused non-button inside the tabs, whether the strip or a page control, counts as
    // "SSTab1".
    order.push_back(form.tabs->isAncestorOf(focus) && !qobject_cast<QPushButton*>(focus)
                        ? "SSTab1"
                        : focus->objectName().toStdString());
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    // Five stops: the tab control, OK, Cancel, the Find button on the shown page, and back to the
    // tab control.
    QCoreApplication::sendEvent(focus, &tab);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"SSTab1", "cmdOK", "cmdCancel", "cmdFindInstrument",
                                             "SSTab1"}));
  // Enter presses the focused button, as on the platform.
  form.Control("cmdFindInstrument")->setFocus();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // Enter on a focused button that is not the default presses that button, not OK.
  QCoreApplication::sendEvent(QApplication::focusWidget(), &enter);
  EXPECT_EQ(form.events.back(), "Find");
}

TEST(Form, PostedEventsRunOnDoEvents) {
  ui::EnsureApplication();
  bool ran = false;
  // A zero-time timer only posts its call, so nothing runs until events are processed.
  QTimer::singleShot(0, [&] { ran = true; });
  EXPECT_FALSE(ran);
  ui::DoEvents();
  EXPECT_TRUE(ran);
}

TEST(Form, SavePicture) {
  testsupport::TempDir dir;
  SampleForm form;
  form.Move(800, 800);
  form.Show();
  form.tabs->setCurrentIndex(1);
  std::string path = dir / "form.png";
  ASSERT_TRUE(form.SavePicture(path));
  QImage image(QString::fromStdString(path));
  ASSERT_FALSE(image.isNull());
  // The picture has device pixels, so its size is the logical 544 x 326 times the window's
  // devicePixelRatio.
  EXPECT_EQ(image.size(), QSize(544, 326) * form.Window()->devicePixelRatio());
  std::set<QRgb> colours;
  // Samples every third pixel in each direction; more than four colours means text and frames were
  // drawn.
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 4u) << "text and frames, not a blank";
  // When SCRIVO_UI_PICTURES names a directory, a copy of the picture is kept there.
  if (const char* keep = getenv("SCRIVO_UI_PICTURES")) {
    std::filesystem::copy_file(path, std::string(keep) + "/sample_form.png",
                               std::filesystem::copy_options::overwrite_existing);
  }
  // A null form gives false, and so does a path whose directory does not exist.
  EXPECT_FALSE(ui::SavePicture(nullptr, path));
  EXPECT_FALSE(form.SavePicture(dir / "missing/form.png"));
}

}  // namespace
