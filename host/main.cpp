// scrivo: the measurement host. Without a command, the window; with one, a terminal tool.
#include <unistd.h>

#include <QApplication>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "com/activation.h"
#include "host/catalog.h"
#include "host/commands.h"
#include "host/main_window.h"
#include "host/respond.h"
#include "ui/ui.h"

namespace {

constexpr char kUsage[] =
    "usage: scrivo                      the window: captures from the Instruments menu\n"
    "       scrivo capture [--batch] [--set NAME=VALUE]... [--out FILE] [PROGID]\n"
    "                                   one request of an add-in (default Tavenor.IScrivo);\n"
    "                                   prints cancel=, BMPfilePath=, ModifiedMenuName=,\n"
    "                                   DataType= and ActionType= lines\n"
    "       scrivo list                 the registered add-ins: ProgID, MenuName,\n"
    "                                   SupportedInstruments, Version (tab-separated)\n"
    "       scrivo register             registers the installed components for this user\n"
    "       scrivo unregister           removes those registrations\n"
    "Before the command, --respond FILE answers windows from a script (for tests).\n"
    "capture exits 0 when a picture came (cancel=False), 1 when none did, 2 when the add-in\n"
    "cannot be created or the arguments are wrong.\n";

// The folder of this program, for the installed layout around it (bin/, lib/, share/).
std::string ProgramFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string p(path, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

int RunWindow(int argc, char** argv) {
  if (!HasDisplay()) {
    std::cerr << "scrivo: no display to show the window on (DISPLAY is not set); scrivo "
                 "capture works without one\n";
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Scrivo"));
  ui::EnsureApplication();
  host::Catalog catalog = host::FindAddIns();
  if (!catalog.error.empty()) std::cerr << "scrivo: " << catalog.error << "\n";
  for (const auto& skipped : catalog.skipped) std::cerr << "scrivo: skipped " << skipped << "\n";
  int status;
  {
    host::MainWindow window(host::LoadAddIns(catalog));
    window.show();
    status = app.exec();
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::unique_ptr<host::ScriptResponder> responder;
  if (args.size() >= 2 && args[0] == "--respond") {
    std::string error;
    responder = host::ScriptResponder::Load(args[1], &error);
    if (!responder) {
      std::cerr << "scrivo: " << error << "\n";
      return 2;
    }
    args.erase(args.begin(), args.begin() + 2);
  }
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }

  CoInitialize(nullptr);
  if (responder) ui::SetResponder(responder.get());
  int status;
  if (args.empty()) {
    status = RunWindow(1, argv);
  } else if (args[0] == "capture") {
    ui::EnsureApplication();
    status = host::CaptureCommand({args.begin() + 1, args.end()}, std::cout, std::cerr);
  } else if (args[0] == "list") {
    status = host::ListCommand({args.begin() + 1, args.end()}, std::cout, std::cerr);
  } else if ((args[0] == "register" || args[0] == "unregister") && args.size() == 1) {
    // The installed layout: bin/scrivo, lib/, share/scrivo/components (the build's too).
    std::filesystem::path top = std::filesystem::path(ProgramFolder()).parent_path();
    status = host::RegisterCommand(args[0] == "unregister", top / "share" / "scrivo" / "components",
                                   top / "lib", std::cout, std::cerr);
  } else {
    std::cerr << "scrivo: unknown command " << args[0] << "\n" << kUsage;
    status = 2;
  }
  ui::SetResponder(nullptr);
  CoUninitialize();
  return status;
}
