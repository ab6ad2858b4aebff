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
#include "host/app_icon.h"
#include "host/catalog.h"
#include "host/commands.h"
#include "host/main_window.h"
#include "host/respond.h"
#include "ui/ui.h"

namespace {

constexpr char kUsage[] =
    "usage: scrivo                      the window: captures from the Instruments menu\n"
    "       scrivo capture [--batch] [--set NAME=VALUE]... [--out FILE] [--trace FILE]\n"
    "                      [--interval SECONDS] [--frames N] [PROGID]\n"
    "                                   one request of an add-in (default Tavenor.IScrivo);\n"
    "                                   prints cancel=, BMPfilePath=, ModifiedMenuName=,\n"
    "                                   DataType= and ActionType= lines\n"
    "       scrivo list                 the registered add-ins: ProgID, MenuName,\n"
    "                                   SupportedInstruments, Version (tab-separated)\n"
    "       scrivo register             registers the installed components for this user\n"
    "       scrivo unregister           removes those registrations\n"
    "capture: --batch answers every window by its default button and says so on standard\n"
    "error; --set sets a property first (RegistryKey=Lab, showDialog=True); --out writes the\n"
    "picture in the format its extension names (png, bmp, jpg, tif...); --trace FILE writes\n"
    "the I/O trace (as SCRIVO_TRACE=FILE does for any program); --interval and --frames take\n"
    "a series, --out then a pattern: strftime's codes, %n the frame's number, %03n padded.\n"
    "Before the command, --respond FILE answers windows from a script (for tests).\n"
    "capture exits 0 when every picture came (cancel=False), 1 when one did not, 2 when the\n"
    "arguments are wrong or the add-in cannot be created; the window exits 2 without a\n"
    "display.\n";

// The folder of this program, for the installed layout around it (bin/, lib/, share/).
std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink does not NUL-terminate, so the length it returns builds the string. For
  // "/opt/scrivo/bin/scrivo" the folder is "/opt/scrivo/bin"; if the link cannot be read, "." is
  // used.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string p(path, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

bool HasDisplay() {
  // QT_QPA_PLATFORM counts as a display, so a forced platform such as offscreen lets the window
  // start without X11 or Wayland.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

// Whether Qt's platform plug-in is one on which nothing can be seen.
bool Invisible(const QString& platform) {
  return platform.startsWith(u"offscreen") || platform.startsWith(u"minimal");
}

// Qt's own notes on the display while the application is made: the one line scrivo
// writes says it better.
void DropPlatformNotes(QtMsgType, const QMessageLogContext& context, const QString& text) {
  // Messages in Qt's qt.qpa categories and the runtime-directory warning are dropped; all other
  // messages still reach standard error.
  if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) return;
  if (text.startsWith(u"QStandardPaths: XDG_RUNTIME_DIR not set")) return;
  std::cerr << text.toStdString() << "\n";
}

int RunWindow(char* program) {
  if (!HasDisplay()) {
    std::cerr << "scrivo: no display to show the window on (DISPLAY is not set); scrivo "
                 "capture works without one\n";
    return 2;
  }
  // Qt ends the process when it cannot reach the display; with the offscreen platform
  // as its last choice it comes up instead, and that tells us.
  const char* asked = std::getenv("QT_QPA_PLATFORM");
  // With WAYLAND_DISPLAY set and no forced platform, the list is "wayland;xcb", which becomes
  // "wayland;xcb;offscreen". A forced offscreen or minimal platform is used as is, and the window
  // then runs unseen.
  std::string platforms = asked && *asked                  ? asked
                          : std::getenv("WAYLAND_DISPLAY") ? "wayland;xcb"
                                                           : "xcb";
  const bool visible = !Invisible(QString::fromStdString(platforms));
  if (visible) platforms += ";offscreen";
  // QApplication keeps references to argc and argv for its whole life, so they and the strings
  // they point at are static.
  static std::string option = "-platform";
  static std::string chosen;
  chosen = platforms;
  static char* argv[] = {program, option.data(), chosen.data(), nullptr};
  static int argc = 3;
  // The filter is installed only while QApplication is constructed; the earlier handler is
  // restored right after.
  QtMessageHandler before = qInstallMessageHandler(DropPlatformNotes);
  QApplication app(argc, argv);
  qInstallMessageHandler(before);
  // Landing on the offscreen fallback means none of the platforms asked for before it could
  // connect.
  if (visible && Invisible(QGuiApplication::platformName())) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::cerr << "scrivo: cannot reach the display "
              << (display && *display ? std::string("DISPLAY=") + display
                                      : std::string("WAYLAND_DISPLAY=") + (wayland ? wayland : ""))
              << " to show the window on; scrivo capture works without one\n";
    return 2;
  }
  host::ApplyAppIdentity();
  ui::EnsureApplication();
  host::Catalog catalog = host::FindAddIns();
  if (!catalog.error.empty()) std::cerr << "scrivo: " << catalog.error << "\n";
  for (const auto& skipped : catalog.skipped) std::cerr << "scrivo: skipped " << skipped << "\n";
  int status;
  {
    // The window lives in its own block, so it is destroyed before the QApplication it depends on.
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
  // --respond is recognised only as the first two arguments and is removed before the command is
  // looked at, so it applies to every command and to the window.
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

  // COM is initialised for every command that passed help. At the end the responder is detached
  // before CoUninitialize and before the unique_ptr frees it.
  CoInitialize(nullptr);
  if (responder) ui::SetResponder(responder.get());
  int status;
  if (args.empty()) {
    status = RunWindow(argv[0]);
  } else if (args[0] == "capture") {
    // capture needs a Qt application for the add-in's windows, so one is made here; list and
    // register run without one.
    ui::EnsureApplication();
    status = host::CaptureCommand({args.begin() + 1, args.end()}, std::cout, std::cerr);
  } else if (args[0] == "list") {
    status = host::ListCommand({args.begin() + 1, args.end()}, std::cout, std::cerr);
  } else if ((args[0] == "register" || args[0] == "unregister") && args.size() == 1) {
    // The installed layout: bin/scrivo, lib/, share/scrivo/components (the build's too).
    std::filesystem::path top = std::filesystem::path(ProgramFolder()).parent_path();
    // The parent of the program folder is the installation top: "/opt/scrivo/bin" gives
    // "/opt/scrivo", so the list is read from "/opt/scrivo/share/scrivo/components" and libraries
    // from "/opt/scrivo/lib".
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
