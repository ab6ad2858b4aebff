// find_lan_probe ADDRESS PICTURE: as a user on a LAN finds an instrument for a capture, on
// the X display that DISPLAY names (Qt's xcb platform, real modal loops) in a LAN namespace:
// shows the capture dialog, presses Find Instrument, waits for the search to end, saves the
// Find Instrument window as PICTURE (PNG), picks the row of ADDRESS, connects, presses OK
// there and then OK in the capture dialog. Prints the rows and what followed as name=value
// lines; exits with 3 when a step is not reached in time.
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <chrono>
#include <cstdio>

#include "com/activation.h"
#include "dialogs/frmFindInstrument_2.h"
#include "dialogs/frmSC_7612A.h"

namespace {

bool Exposed(ui::Form& form) {
  QWidget* window = form.Loaded() ? form.Window() : nullptr;
  return window && window->isVisible() && window->windowHandle() &&
         window->windowHandle()->isExposed();
}

std::string LabelText(ui::Form& form, const char* name) {
  auto* label = qobject_cast<QLabel*>(form.Control(name));
  return label ? label->text().toStdString() : "(none)";
}

// Out without the exit handlers: Qt's X11 platform leaves threads running to the end.
[[noreturn]] void Leave(int code) {
  std::fflush(stdout);
  _exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: find_lan_probe ADDRESS PICTURE\n");
    return 2;
  }
  const QString address = argv[1];
  CoInitialize(nullptr);
  ui::EnsureApplication();
  std::printf("platform=%s\n", qPrintable(QGuiApplication::platformName()));
  frmSC_7612A* capture = nullptr;
  if (FAILED(CurrentCaptureDialog(&capture))) {
    std::printf("capture dialog=failed\n");
    Leave(1);
  }
  frmFindInstrument_2& find = FindInstrumentDialog();

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  enum class Step { kOpenFind, kInFind, kFindReturned, kCaptureOk, kDone };
  Step step = Step::kOpenFind;
  bool sawSearching = false;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (Clock::now() > deadline) {
      std::printf("timeout=%d\n", static_cast<int>(step));
      Leave(3);
    }
    switch (step) {
      case Step::kOpenFind:
        if (!Exposed(*capture)) return;
        std::printf("capture address before=%s\n", LabelText(*capture, "lblAddress").c_str());
        // Find Instrument is on the Set I/O page.
        qobject_cast<QTabWidget*>(capture->Control("SSTab1"))
            ->setCurrentIndex(frmSC_7612A::kSetIoPage);
        step = Step::kInFind;
        // Find Instrument runs its own modal loop: pressed from a timer of its own, so that
        // this one goes on ticking inside it.
        QTimer::singleShot(0, [&] {
          std::printf("find pressed=%d\n", capture->Click("cmdFindInstrument") ? 1 : 0);
          step = Step::kFindReturned;
        });
        return;
      case Step::kInFind: {
        if (!Exposed(find)) return;
        QWidget* window = find.Window();
        auto* found = window->findChild<QLabel*>("lblFound");
        auto* list = window->findChild<QTreeWidget*>("lstInstruments");
        if (found->text().startsWith("Searching")) {
          sawSearching = true;
          return;
        }
        step = Step::kCaptureOk;  // once Find Instrument has returned
        std::printf("searching shown=%d\n", sawSearching ? 1 : 0);
        std::printf("found=%s\n", qPrintable(found->text()));
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
          QTreeWidgetItem* item = list->topLevelItem(i);
          std::printf("row=%s|%s|%s\n", qPrintable(item->text(0)), qPrintable(item->text(1)),
                      qPrintable(item->text(2)));
        }
        std::printf("picture=%d\n", window->grab().save(argv[2], "PNG") ? 1 : 0);
        auto rows = list->findItems(address, Qt::MatchExactly, 0);
        if (rows.size() == 1) list->setCurrentItem(rows[0]);
        window->findChild<QPushButton*>("cmdConnect")->click();
        std::printf("status=%s\n", qPrintable(window->findChild<QLabel*>("lblStatus")->text()));
        find.Click("cmdOK");
        return;
      }
      case Step::kFindReturned:
        std::printf("capture address=%s\n", LabelText(*capture, "lblAddress").c_str());
        std::printf("capture connection=%s\n", LabelText(*capture, "lblConnected").c_str());
        std::printf("capture ok=%d\n", capture->Click("cmdOK") ? 1 : 0);
        step = Step::kDone;
        return;
      case Step::kCaptureOk:
      case Step::kDone:
        return;
    }
  });
  timer.start();
  HRESULT hr = capture->showDialog(VARIANT_TRUE);
  timer.stop();
  std::string chosen;
  VARIANT_BOOL cancel = VARIANT_TRUE;
  capture->get_InstrumentAddress(&chosen);
  capture->get_cancel(&cancel);
  std::printf("show=%s\n", SUCCEEDED(hr) ? "ok" : "failed");
  std::printf("InstrumentAddress=%s\n", chosen.c_str());
  std::printf("cancel=%s\n", cancel == VARIANT_FALSE ? "False" : "True");
  ReleaseCaptureDialog();
  Leave(0);
}
