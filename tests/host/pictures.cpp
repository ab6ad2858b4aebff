// host_pictures FOLDER: scrivo's window as a user meets it, for the README and for the test
// on a real X server. Picks the first add-in of the Instruments menu, pictures the dialog it
// shows and presses its OK button, then pictures the window with the capture's document.
// Writes FOLDER/host-capture-dialog.png, FOLDER/host-window.png and FOLDER/screen.png (the
// capture itself). Needs the components registered and the add-in's instrument reachable.
#include <QApplication>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <cstdio>
#include <string>

#include "com/activation.h"
#include "host/main_window.h"
#include "ui/ui.h"

namespace {

// Lets the window system draw what is pending.
void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

class Pictures : public ui::Responder {
 public:
  explicit Pictures(std::string folder) : folder_(std::move(folder)) {}
  bool dialogPictured = false;

  ui::Answer OnMessageBox(const ui::MessageBoxRequest& box) override {
    std::fprintf(stderr, "host_pictures: message box [%s] %s\n", box.title.c_str(),
                 box.text.c_str());
    return box.defaultAnswer;
  }
  void OnModal(ui::Form& form) override {
    Settle(300);
    dialogPictured = form.SavePicture(folder_ + "/host-capture-dialog.png");
    form.Click("cmdOK");
  }

 private:
  std::string folder_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: host_pictures FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  QApplication app(argc, argv);
  ui::EnsureApplication();
  CoInitialize(nullptr);
  int status = 1;
  {
    host::MainWindow window(host::LoadAddIns(host::FindAddIns()));
    window.resize(960, 640);
    window.show();
    Settle(300);
    Pictures pictures(folder);
    ui::SetResponder(&pictures);
    bool captured = !window.AddIns().empty() && window.RunAddIn(0);
    ui::SetResponder(nullptr);
    if (captured) {
      Settle(300);
      QString error;
      bool saved = ui::SavePicture(&window, folder + "/host-window.png") &&
                   window.SaveCapture(0, QString::fromStdString(folder + "/screen.png"), &error);
      status = saved && pictures.dialogPictured ? 0 : 1;
      if (!saved) std::fprintf(stderr, "host_pictures: %s\n", qPrintable(error));
    } else {
      std::fprintf(stderr, "host_pictures: no capture from the first add-in\n");
    }
  }
  CoUninitialize();
  return status;
}
