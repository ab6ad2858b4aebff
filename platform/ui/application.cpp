// The Qt application, batch mode, pending events, and what the library's parts share
// (the exit watch, the registries of forms, error lines).
#include "ui/application.h"

#include <semaphore.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <cerrno>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "ui/internal.h"
#include "ui/responder.h"

extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* library);

namespace ui {
namespace {

bool Unset(const char* name) {
  const char* value = getenv(name);
  return !value || !*value;
}

bool NoDisplay() {
  return Unset("DISPLAY") && Unset("WAYLAND_DISPLAY") && Unset("QT_QPA_PLATFORM");
}

// The application this library made; left alone at process exit, when Qt's own globals
// may be gone and the process's end frees everything anyway.
QApplication* ownApplication = nullptr;

// When the library is unloaded (the last component using it was), the windows, the
// application it made and its registries go with it.
struct LibraryEnd {
  ~LibraryEnd() {
    if (internal::Exiting()) return;
    internal::DeleteAllWindows();
    if (ownApplication) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      delete ownApplication;
      ownApplication = nullptr;
    }
    internal::ReleaseRegistries();
  }
} libraryEnd;

// Qt's notes that say nothing to a user of a batch run (the offscreen platform cannot
// pass size hints to a window manager it does not have), dropped when the application is
// ours; everything else goes where it went.
QtMessageHandler previousHandler = nullptr;

void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && (text.startsWith(u"This plugin does not support") ||
                               text.startsWith(u"QStandardPaths: XDG_RUNTIME_DIR not set")))
    return;
  if (previousHandler)
    previousHandler(type, context, text);
  else
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

bool hostAsked = false;

}  // namespace

void EnsureApplication() {
  if (QCoreApplication::instance()) {
    internal::WatchForExit();
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
      internal::WriteErrorLine(
          "ui: the process's Qt application is not a QApplication; windows cannot be shown");
    return;
  }
  // Arguments live as long as the application. Without a display, the offscreen platform;
  // with one, the usual platform, and offscreen should it fail to connect (a component
  // must not end its host over a display it cannot reach).
  static char name[] = "scrivo-ui";
  static char platformOption[] = "-platform";
  static char offscreen[] = "offscreen";
  static char withFallback[] = "wayland;xcb;offscreen";
  static char xcbWithFallback[] = "xcb;offscreen";
  static char* argv[] = {name, platformOption, nullptr, nullptr};
  static int argc = 1;
  if (NoDisplay()) {
    argv[2] = offscreen;
    argc = 3;
  } else if (Unset("QT_QPA_PLATFORM")) {
    argv[2] = Unset("WAYLAND_DISPLAY") ? xcbWithFallback : withFallback;
    argc = 3;
  }
  previousHandler = qInstallMessageHandler(FilterQtMessages);
  ownApplication = new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  internal::WatchForExit();
}

void SetBatchMode(bool on) { hostAsked = on; }

bool BatchMode() {
  if (hostAsked || NoDisplay()) return true;
  if (CurrentResponder()) return false;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return internal::Invisible(QGuiApplication::platformName());
  return internal::Invisible(QString::fromLocal8Bit(getenv("QT_QPA_PLATFORM")));
}

void DoEvents() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

namespace internal {

bool Invisible(const QString& platform) {
  return platform.startsWith(u"offscreen") || platform.startsWith(u"minimal");
}

namespace {

sem_t* exitSignal = nullptr;

}  // namespace

// A handler of the process's exit that belongs to no library (so unloading this one never
// runs it) and lives in the C library (so it is still there at exit however often this
// library was loaded and unloaded): it posts a semaphore. Exit handlers run last first, so
// it tells every clean-up registered before it that the process is ending.
void WatchForExit(bool again) {
  if (exitSignal && !again) return;
  if (!exitSignal) {
    // Needed until exit even when this library is unloaded before.
    exitSignal = new sem_t;
    sem_init(exitSignal, 0, 0);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(exitSignal);
#endif
  }
  __cxa_atexit(reinterpret_cast<void (*)(void*)>(reinterpret_cast<void (*)()>(&sem_post)),
               exitSignal, nullptr);
}

bool Exiting() {
  int value = 0;
  return exitSignal && sem_getvalue(exitSignal, &value) == 0 && value > 0;
}

namespace {

// Not destroyed at exit: forms in static storage may end after it.
std::vector<Form*>* modalStack = nullptr;

}  // namespace

std::vector<Form*>& ModalStack() {
  if (!modalStack) modalStack = new std::vector<Form*>;
  return *modalStack;
}

void ReleaseRegistries() {
  delete modalStack;
  modalStack = nullptr;
  ReleaseFormStates();
}

void WriteErrorLine(const std::string& line) {
  std::string whole = line + "\n";
  const char* p = whole.data();
  size_t left = whole.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace internal
}  // namespace ui
