// The toolkit in a process of its own, for the tests that need one.
//   ui_probe box TEXT STYLE [TITLE]    MsgBox under the application title "Pellion";
//                                      prints "answer N"
//   ui_probe host-app                  a program with its own QApplication, ended before
//                                      a form in static storage
//   ui_probe xcb FOLDER                on a real X server: a form in a real modal loop
//                                      and message boxes; screenshots into FOLDER
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sample_form.h"
#include "ui/ui.h"

namespace {

bool Exposed(QWidget* w) { return w && w->windowHandle() && w->windowHandle()->isExposed(); }

// Dispatches events until the window is exposed on the screen, at most 10 seconds.
bool WaitExposed(QWidget* w) {
  QElapsedTimer clock;
  clock.start();
  while (!Exposed(w) && clock.elapsed() < 10000) {
    ui::DoEvents();
    QThread::msleep(10);
  }
  for (int i = 0; i < 5; ++i) ui::DoEvents();  // let it paint
  return Exposed(w);
}

void Screenshot(const std::string& path) {
  QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(path), "PNG");
}

std::string Join(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& p : parts) all += (all.empty() ? "" : " ") + p;
  return all;
}

class ScreenshotResponder : public ui::Responder {
 public:
  explicit ScreenshotResponder(std::string path) : path_(std::move(path)) {}
  bool exposed = false;
  ui::Answer OnMessageBox(const ui::MessageBoxRequest& box) override {
    exposed = WaitExposed(box.window);
    Screenshot(path_);
    return ui::Retry;
  }
  void OnModal(ui::Form&) override {}

 private:
  std::string path_;
};

int RealServer(const std::string& folder) {
  ui::EnsureApplication();
  std::printf("platform %s batch %d\n", qPrintable(QGuiApplication::platformName()),
              ui::BatchMode());

  // A modal show in a real event loop, answered through the loop once the window is up.
  testsupport::SampleForm form;
  form.Move(1500, 1500);
  bool exposed = false;
  QTimer::singleShot(0, [&] {
    exposed = WaitExposed(form.Window());
    Screenshot(folder + "/xcb_form.png");
    form.Click("cmdOK");
  });
  form.ShowModal();
  std::printf("modal loop: exposed %d, events %s, visible %d\n", exposed, Join(form.events).c_str(),
              form.Visible());

  // The title bar's close, through the loop, ends it too.
  form.events.clear();
  QTimer::singleShot(0, [&] {
    WaitExposed(form.Window());
    form.Window()->close();
  });
  form.ShowModal();
  std::printf("modal loop closed: events %s, loaded %d\n", Join(form.events).c_str(),
              form.Loaded());

  ScreenshotResponder responder(folder + "/xcb_box.png");
  ui::SetResponder(&responder);
  ui::Answer a = ui::MsgBox("Pellion", "Not a valid address, Set a valid I/O address or Cancel",
                            ui::RetryCancel | ui::Exclamation);
  ui::SetResponder(nullptr);
  std::printf("box with responder: exposed %d, answer %d\n", responder.exposed, a);

  // Without a responder the box runs its own loop; a person (here a timer) presses Cancel.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    WaitExposed(box);
    for (QAbstractButton* b : box->buttons())
      if (b->text() == "Cancel") b->click();
  });
  a = ui::MsgBox("Pellion", "Press Cancel", ui::RetryCancel);
  std::printf("box in its own loop: answer %d\n", a);

  // The host asks for batch mode although there is a display: nothing waits.
  ui::SetBatchMode(true);
  a = ui::MsgBox("Pellion", "Asked", ui::RetryCancel | ui::DefaultButton2);
  form.events.clear();
  form.ShowModal();
  std::printf("host asked for batch mode: answer %d, form %s\n", a, form.events.back().c_str());
  std::fflush(stdout);
  return 0;
}

// The host's application is the one used; the host ends it when main returns, before the
// exit handlers end the form.
int HostApplication(int argc, char** argv) {
  QApplication host(argc, argv);
  ui::EnsureApplication();
  static testsupport::SampleForm form;
  form.ShowModal();  // offscreen without a responder: the batch rule presses OK
  ui::Answer a = ui::MsgBox("Pellion", "host", ui::OKCancel);
  std::printf("same %d form %s answer %d\n", QCoreApplication::instance() == &host,
              form.events.back().c_str(), a);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "host-app") return HostApplication(argc, argv);
  if (command == "box" && argc >= 4) {
    ui::Answer a = ui::MsgBox("Pellion", argv[2], std::atoi(argv[3]), argc > 4 ? argv[4] : "");
    std::printf("answer %d\n", static_cast<int>(a));
    return 0;
  }
  if (command == "xcb" && argc == 3) return RealServer(argv[2]);
  std::fprintf(stderr, "ui_probe: unknown command\n");
  return 2;
}
