// find_lan_probe ADDRESS PICTURE: shows the Find Instrument dialog on the X display that
// DISPLAY names (Qt's xcb platform, a real modal loop) in a LAN namespace, waits for its
// search to end, saves the window as PICTURE (PNG), picks the row of ADDRESS, connects and
// closes. Prints the rows and what followed as name=value lines.
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <chrono>
#include <cstdio>

#include "com/activation.h"
#include "dialogs/frmFindInstrument_2.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: find_lan_probe ADDRESS PICTURE\n");
    return 2;
  }
  const QString address = argv[1];
  CoInitialize(nullptr);
  ui::EnsureApplication();
  std::printf("platform=%s\n", qPrintable(QGuiApplication::platformName()));
  frmFindInstrument_2& find = FindInstrumentDialog();

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
  bool sawSearching = false, done = false;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* window = find.Loaded() ? find.Window() : nullptr;
    if (done || !window || !window->isVisible() || !window->windowHandle() ||
        !window->windowHandle()->isExposed())
      return;
    if (Clock::now() > deadline) {
      std::printf("timeout=1\n");
      done = true;
      find.Click("cmdCancel");
      return;
    }
    auto* found = window->findChild<QLabel*>("lblFound");
    auto* list = window->findChild<QTreeWidget*>("lstInstruments");
    if (found->text().startsWith("Searching")) {
      sawSearching = true;
      return;
    }
    done = true;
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
  });
  timer.start();
  HRESULT hr = find.ShowFor(nullptr, "GPIB::17");
  timer.stop();
  std::string chosen;
  find.get_ioAddress(&chosen);
  std::printf("show=%s\n", SUCCEEDED(hr) ? "ok" : "failed");
  std::printf("ioAddress=%s\n", chosen.c_str());
  find.Close();
  std::fflush(stdout);
  // Out without the exit handlers, as the other probe does: Qt's X11 platform leaves threads
  // running to the end.
  _exit(0);
}
