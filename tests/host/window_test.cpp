// The host's window under the offscreen platform: the Instruments menu, a request from it
// with the wait pointer, the document window, saving and copying, and failures reported.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>

#include "host/main_window.h"
#include "host_fixture.h"
#include "support/files.h"

namespace hosttest {
namespace {

using host::MainWindow;

// Drives host::MainWindow in process under the offscreen platform. Each test builds a fresh window
// from the installed add-ins and installs a TestResponder through a Responding scope, which
// answers modal forms and records message boxes. The tests then trigger menu entries or call
// RunAddIn and StartRepeating. They check the capture count, the document sub-windows, the capture
// list, the cursor shape, and the pictures that are saved or copied. SetMode sets the first
// add-in's Mode property so that later requests fail in chosen ways.
std::unique_ptr<MainWindow> OpenWindow() {
  auto window = std::make_unique<MainWindow>(host::LoadAddIns(host::FindAddIns()));
  window->show();
  return window;
}

// Matches the action text exactly, including any & mnemonic; returns nullptr when there is no
// match, so callers assert on the result.
QAction* Entry(MainWindow& window, const QString& text) {
  for (QAction* a : window.InstrumentsMenu()->actions())
    if (a->text() == text) return a;
  return nullptr;
}

// Dereferences the first hosted add-in's object, so that add-in must have been created; the
// const_cast lets the test change its Mode text property through the window's read-only list.
void SetMode(MainWindow& window, const char* mode) {
  std::string error;
  ASSERT_TRUE(const_cast<host::AddIn&>(*window.AddIns()[0].object).SetText("Mode", mode, &error))
      << error;
}

TEST(Window, PickingTheMenuEntryShowsThePictureInADocumentWindow) {
  auto window = OpenWindow();
  QAction* entry = Entry(*window, QStringLiteral("Probe Instrument"));
  ASSERT_TRUE(entry) << "the Instruments menu lists the add-in by its MenuName";
  EXPECT_TRUE(entry->isEnabled());

  TestResponder responder;
  Qt::CursorShape during = Qt::ArrowCursor;
  // The callback runs while the request is in progress, so the cursor is read at that point; after
  // the request the cursor must be the arrow again.
  responder.modal = [&](ui::Form& form) {
    during = window->cursor().shape();
    EXPECT_EQ(form.Name(), "frmProbe") << "showDialog was handed True";
    form.Click("cmdOK");
  };
  Responding scope(&responder);
  // The checks that follow run without an event loop, so the request, the dialog and the new
  // document must all have finished inside trigger().
  entry->trigger();

  EXPECT_EQ(during, Qt::WaitCursor);
  EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(responder.boxes.empty());
  ASSERT_EQ(window->CaptureCount(), 1);
  QMdiSubWindow* document = window->Documents()->activeSubWindow();
  ASSERT_TRUE(document);
  // The title's prefix is also the text of the new item in the capture list.
  EXPECT_TRUE(document->windowTitle().startsWith(QStringLiteral("Probe P1 \u2014 20")))
      << document->windowTitle().toStdString();
  EXPECT_EQ(window->CaptureList()->count(), 1);
  EXPECT_EQ(window->CaptureList()->item(0)->text(), document->windowTitle());
  auto* picture = document->findChild<QLabel*>(QStringLiteral("picture"));
  ASSERT_TRUE(picture);
  EXPECT_EQ(DiffersFromProbe(picture->pixmap().toImage()), "");

  // The saved BMP must match probe::Bitmap byte for byte, while the PNG is compared by its pixels.
  const std::string png = Scratch() + "/window.png", bmp = Scratch() + "/window.bmp";
  QString error;
  ASSERT_TRUE(window->SaveCapture(window->ActiveCapture(), QString::fromStdString(png), &error))
      << error.toStdString();
  EXPECT_EQ(DiffersFromProbe(QImage(QString::fromStdString(png), "PNG")), "");
  ASSERT_TRUE(window->SaveCapture(0, QString::fromStdString(bmp), &error));
  EXPECT_EQ(testsupport::ReadBytes(bmp), probe::Bitmap());

  window->CopyCapture(0);
  EXPECT_EQ(DiffersFromProbe(QGuiApplication::clipboard()->image()), "");
  EXPECT_FALSE(QFile::exists(window->CaptureAt(0).source)) << "the window holds the picture";
}

TEST(Window, ACaptureRepeatsIntoTheListUntilStoppedOrNoPictureCame) {
  auto window = OpenWindow();
  TestResponder responder;
  int dialogs = 0;
  responder.modal = [&](ui::Form& form) {
    ++dialogs;
    form.Click("cmdOK");
  };
  Responding scope(&responder);
  // This entry stays disabled until a first capture exists.
  QAction* repeat = Entry(*window, QStringLiteral("&Repeat Last Capture..."));
  ASSERT_TRUE(repeat);
  EXPECT_FALSE(repeat->isEnabled()) << "nothing captured yet";
  ASSERT_TRUE(window->RunAddIn(0));
  EXPECT_TRUE(repeat->isEnabled());

  // With an interval of 1, three captures are the one from RunAddIn plus repeats at about 1 s and
  // 2 s, so at least 1900 ms must have passed; the loop gives up after 10 s.
  ASSERT_TRUE(window->StartRepeating(0, 1));
  QElapsedTimer clock;
  clock.start();
  while (window->CaptureCount() < 3 && clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  ASSERT_EQ(window->CaptureCount(), 3);
  EXPECT_GE(clock.elapsed(), 1900) << "one a second";
  EXPECT_EQ(dialogs, 1) << "repeats keep the dialog hidden";
  window->StopRepeating();
  EXPECT_FALSE(window->Repeating());
  // Events are pumped for 1.5 s, longer than one interval, to show that no further capture arrives
  // after stopping.
  clock.restart();
  while (clock.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_EQ(window->CaptureCount(), 3) << "stopped";
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(QFile::exists(window->CaptureAt(i).source));

  // A request without a picture ends the repeats with one message box.
  ASSERT_TRUE(window->StartRepeating(0, 1));
  // Mode 1 makes the probe's next request fail, which must end the repeats with a single message
  // box and leave the count at 3.
  SetMode(*window, "1");
  clock.restart();
  while (window->Repeating() && clock.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  SetMode(*window, "0");
  EXPECT_FALSE(window->Repeating());
  EXPECT_EQ(responder.boxes.size(), 1u);
  EXPECT_EQ(window->CaptureCount(), 3);
}

TEST(Window, ShowsTheApplicationsIcon) {
  auto window = OpenWindow();
  ASSERT_FALSE(window->windowIcon().isNull()) << "the SVG icon plug-in (libqt6svg6) is missing";
  // Renders the SVG icon at 128x128 so the colours can be checked at fixed pixels.
  QImage icon = window->windowIcon().pixmap(128).toImage();
  ASSERT_EQ(icon.size(), QSize(128, 128));
  // The capture corners' amber and the trace's green, each where the drawing puts it.
  EXPECT_EQ(icon.pixelColor(4, 16).name(), QStringLiteral("#e8a33d"));
  EXPECT_EQ(icon.pixelColor(106, 64).name().left(3), QStringLiteral("#5b")) << "the trace";
  EXPECT_EQ(icon.pixelColor(0, 127).alpha(), 0) << "transparent around it";
}

TEST(Window, ACancelledRequestAddsNothing) {
  auto window = OpenWindow();
  TestResponder responder;
  responder.modal = [](ui::Form& form) { form.Click("cmdCancel"); };
  Responding scope(&responder);
  // A cancel returns false, adds no capture, shows no message box and restores the arrow cursor.
  EXPECT_FALSE(window->RunAddIn(0));
  EXPECT_EQ(window->CaptureCount(), 0);
  EXPECT_TRUE(responder.boxes.empty());
  EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
}

TEST(Window, ARequestWithoutAPictureIsReportedInAMessageBox) {
  struct Case {
    const char *mode, *text;
  } cases[] = {{"1", "the probe was told to fail"},
               {"2", "cannot read the bitmap"},
               {"3", "Probe Instrument returned data of type 7, which scrivo cannot show"}};
  // Each case gets a new window, so the capture count starts at zero; the Mode value chooses how
  // the probe fails.
  for (const auto& c : cases) {
    auto window = OpenWindow();
    SetMode(*window, c.mode);
    TestResponder responder;
    responder.modal = [](ui::Form& form) { form.Click("cmdOK"); };
    Responding scope(&responder);
    EXPECT_FALSE(window->RunAddIn(0));
    EXPECT_EQ(window->CaptureCount(), 0);
    // Exactly one box per failure, with the title "Scrivo" and text that contains the case's
    // phrase.
    ASSERT_EQ(responder.boxes.size(), 1u) << "Mode " << c.mode;
    EXPECT_EQ(responder.boxes[0].title, "Scrivo");
    EXPECT_NE(responder.boxes[0].text.find(c.text), std::string::npos) << responder.boxes[0].text;
  }
}

TEST(Window, ACapturesWindowOpensAgainFromTheList) {
  auto window = OpenWindow();
  TestResponder responder;
  responder.modal = [](ui::Form& form) { form.Click("cmdOK"); };
  Responding scope(&responder);
  ASSERT_TRUE(window->RunAddIn(0));
  ASSERT_TRUE(window->RunAddIn(0));
  ASSERT_EQ(window->CaptureCount(), 2);
  // Indexes are zero-based, so the second capture is index 1.
  EXPECT_EQ(window->ActiveCapture(), 1);
  window->Documents()->activeSubWindow()->close();
  // close() only schedules the sub-window's deletion; delivering DeferredDelete events now lets
  // the window list drop to one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window->Documents()->subWindowList().size(), 1);

  QListWidget* list = window->CaptureList();
  // Activating the list item reopens the closed capture's document, so there are two sub-windows
  // again.
  emit list->itemActivated(list->item(1));
  EXPECT_EQ(window->ActiveCapture(), 1);
  EXPECT_EQ(window->Documents()->subWindowList().size(), 2);
}

TEST(Window, AnAddInThatCannotBeCreatedIsListedButCannotBePicked) {
  // An entry with no created object and an error string is listed under its name plus "(cannot be
  // loaded)", is disabled, and shows the error as its tooltip.
  host::HostedAddIn missing{{"{00000000-0000-0000-0000-000000000001}", "Gone.AddIn", "/gone.so"},
                            std::nullopt,
                            "Gone.AddIn",
                            "cannot create Gone.AddIn: missing"};
  std::vector<host::HostedAddIn> addIns;
  addIns.push_back(std::move(missing));
  MainWindow window(std::move(addIns));
  QAction* entry = Entry(window, QStringLiteral("Gone.AddIn (cannot be loaded)"));
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->isEnabled());
  EXPECT_EQ(entry->toolTip(), QStringLiteral("cannot create Gone.AddIn: missing"));
  EXPECT_FALSE(window.RunAddIn(0));

  // With no add-ins the menu still has entries, but every entry that is not a separator must be
  // disabled.
  MainWindow empty({});
  ASSERT_GE(empty.InstrumentsMenu()->actions().size(), 1);
  for (QAction* action : empty.InstrumentsMenu()->actions())
    if (!action->isSeparator()) {
      EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    }
}

}  // namespace
}  // namespace hosttest
