// dialog_pictures FOLDER: PNG pictures of the two dialogs as a user meets them, against a
// simulated analyzer, for the README: the capture dialog connected (both pages) and not
// connected, and the Find Instrument dialog with the analyzer connected in its control.
#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <cstdio>
#include <string>

#include "com/activation.h"
#include "com/registry.h"
#include "dialog_fixture.h"
#include "support/private_registry.h"
#include "support/sim_process.h"

namespace {

using dialogtest::ScriptedResponder;

// Lets the window settle (layout, the control's search) for a while.
void Settle(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool Save(ui::Form& form, const std::string& folder, const std::string& name) {
  Settle(300);
  std::string path = folder + "/" + name;
  bool saved = form.SavePicture(path);
  std::printf("%s %s\n", saved ? "wrote" : "could not write", path.c_str());
  return saved;
}

void SelectPage(ui::Form& form, int page) {
  qobject_cast<QTabWidget*>(form.Control("SSTab1"))->setCurrentIndex(page);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dialog_pictures FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  testsupport::PrivateRegistry registry;
  if (std::string failure = dialogtest::RegisterServers(); !failure.empty()) {
    std::fprintf(stderr, "dialog_pictures: %s\n", failure.c_str());
    return 1;
  }
  testsupport::SimProcess sim({"--port", "0"});
  // Known to the I/O library by an alias, so the pictures show a name rather than a port.
  const std::string address = "analyzer";
  com::registry::SetText("HKEY_CURRENT_USER\\Software\\Quorell\\InstrumentIO\\Aliases", address,
                         sim.TcpAddress());
  CoInitialize(nullptr);
  ui::EnsureApplication();
  ScriptedResponder responder;
  ui::SetResponder(&responder);
  bool ok = true;

  // Never connected: the default address on the settings page.
  {
    frmSC_7612A* dialog = nullptr;
    if (FAILED(CurrentCaptureDialog(&dialog))) return 1;
    responder.Queue("frmSC_7612A", [&](ui::Form& f) {
      ok &= Save(f, folder, "dialogs-capture-not-connected.png");
      f.Click("cmdCancel");
    });
    dialog->showDialog(VARIANT_TRUE);
    ReleaseCaptureDialog();
  }

  // The analyzer found through Find Instrument, then the dialog as the next request has it.
  {
    frmSC_7612A* dialog = nullptr;
    if (FAILED(CurrentCaptureDialog(&dialog))) return 1;
    responder.Queue("frmFindInstrument_2", [&](ui::Form& find) {
      Settle(1500);  // the control's search of aliases, ports and buses
      dialogtest::ConnectInControl(find, address);
      ok &= Save(find, folder, "dialogs-find-instrument.png");
      find.Click("cmdOK");
    });
    responder.Queue("frmSC_7612A", [&](ui::Form& f) {
      f.Click("cmdFindInstrument");
      f.Click("cmdOK");
    });
    dialog->showDialog(VARIANT_TRUE);
    ReleaseCaptureDialog();
  }
  {
    frmSC_7612A* dialog = nullptr;
    if (FAILED(CurrentCaptureDialog(&dialog))) return 1;
    responder.Queue("frmSC_7612A", [&](ui::Form& f) {
      ok &= Save(f, folder, "dialogs-capture.png");
      SelectPage(f, frmSC_7612A::kSetIoPage);
      ok &= Save(f, folder, "dialogs-capture-set-io.png");
      f.Click("cmdCancel");
    });
    dialog->showDialog(VARIANT_TRUE);
    ReleaseCaptureDialog();
  }

  ui::SetResponder(nullptr);
  SharedSession = nullptr;
  SharedIoFactory = nullptr;
  CoUninitialize();
  return ok ? 0 : 1;
}
