// dialogs_xcb_probe ACTION: makes the current capture dialog on the X display that DISPLAY
// names (Qt's xcb platform, no responder, so the modal show runs its own event loop), and
// once the window is on the screen acts on it through the X server as a window system
// would: ACTION "enter" or "escape" sends that key; "close" asks the window to close
// (WM_DELETE_WINDOW) and then sends Escape. Prints what followed as name=value lines.
#include <unistd.h>

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "com/activation.h"
#include "com/errorinfo.h"
#include "com/strings.h"
#include "dialogs/frmSC_7612A.h"

// Xlib last: its macros (Bool, Status, None...) would break Qt's headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

void SendKey(Display* x, Window window, KeySym symbol) {
  XKeyEvent key{};
  key.display = x;
  key.window = window;
  key.root = DefaultRootWindow(x);
  key.subwindow = None;
  key.time = CurrentTime;
  key.same_screen = True;
  key.keycode = XKeysymToKeycode(x, symbol);
  for (int type : {KeyPress, KeyRelease}) {
    key.type = type;
    XSendEvent(x, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
               reinterpret_cast<XEvent*>(&key));
  }
  XFlush(x);
}

void AskToClose(Display* x, Window window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, window, False, NoEventMask, &e);
  XFlush(x);
}

// The window's top-left corner on the root window, as the X server has it.
std::string PlaceOnScreen(Display* x, Window window) {
  int rootX = 0, rootY = 0;
  Window child = 0;
  XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &rootX, &rootY, &child);
  return std::to_string(rootX) + "," + std::to_string(rootY);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dialogs_xcb_probe enter|escape|close\n");
    return 2;
  }
  std::string action = argv[1];
  CoInitialize(nullptr);
  ui::EnsureApplication();
  std::printf("platform=%s\n", qPrintable(QGuiApplication::platformName()));
  std::printf("batch=%d\n", ui::BatchMode() ? 1 : 0);

  Display* x = XOpenDisplay(nullptr);
  if (!x) {
    std::fprintf(stderr, "dialogs_xcb_probe: no X display\n");
    return 1;
  }

  frmSC_7612A* dialog = nullptr;
  HRESULT hr = CurrentCaptureDialog(&dialog);
  if (FAILED(hr)) {
    std::fprintf(stderr, "dialogs_xcb_probe: %s\n",
                 com::Utf16ToUtf8(com::TakeError(hr).description).c_str());
    return 1;
  }
  std::printf("connected=%s\n", dialog->Connected() ? "1" : "0");
  std::printf("expected=%d,%d\n", ui::ToPixelsX(dialog->Left()), ui::ToPixelsY(dialog->Top()));

  // Acts once the window is mapped and exposed; gives up after ten seconds.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  Clock::time_point closeAsked;
  enum { kWaiting, kCloseAsked, kDone } step = kWaiting;
  QTimer timer;
  timer.setInterval(20);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* window = dialog->Window();
    if (Clock::now() > deadline) {
      std::printf("timeout=1\n");
      timer.stop();
      window->hide();
      return;
    }
    if (!window->isVisible() || !window->windowHandle() || !window->windowHandle()->isExposed())
      return;
    Window id = static_cast<Window>(window->winId());
    if (step == kWaiting) {
      std::printf("onscreen=%s\n", PlaceOnScreen(x, id).c_str());
      if (action == "close") {
        AskToClose(x, id);
        closeAsked = Clock::now();
        step = kCloseAsked;
      } else {
        SendKey(x, id, action == "enter" ? XK_Return : XK_Escape);
        step = kDone;
      }
    } else if (step == kCloseAsked && Clock::now() - closeAsked > std::chrono::milliseconds(500)) {
      // The request had time to arrive and be answered.
      std::printf("shown after close request=%d\n", window->isVisible() ? 1 : 0);
      SendKey(x, id, XK_Escape);
      step = kDone;
    }
  });
  timer.start();
  hr = dialog->showDialog(VARIANT_TRUE);
  timer.stop();

  VARIANT_BOOL cancel = 0;
  dialog->get_cancel(&cancel);
  std::printf("showDialog=%s\n", SUCCEEDED(hr) ? "ok" : "failed");
  std::printf("cancel=%d\n", cancel);
  std::printf("visible=%d\n", dialog->Visible() ? 1 : 0);
  ReleaseCaptureDialog();
  XCloseDisplay(x);
  std::fflush(stdout);
  // Out without the exit handlers: Qt's X11 platform leaves its D-Bus threads running to
  // the end, and what they hold would reach LeakSanitizer's report now and then. The
  // dialogs' own memory is checked in the offscreen tests.
  _exit(0);
}
