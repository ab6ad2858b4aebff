// An X server of the test's own: Xvfb on a display number it picks itself (-displayfd),
// without access control or TCP, ended with the object. Its messages go to the test's
// standard error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scoped_env.h"

namespace testsupport {

class XServer {
 public:
  static constexpr char kProgram[] = "/usr/bin/Xvfb";
  static bool Installed();

  // Waits up to timeout_ms for the server to name its display; display() stays empty when
  // it does not (not installed, or it failed to start).
  explicit XServer(const std::string& screen = "1280x1024x24", int timeoutMs = 20000);
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Process> process_;
  std::string display_;
};

// Puts the programs a test starts, while it lives, on the server with Qt's X11 platform.
//
// There Qt asks D-Bus whether accessibility is on as soon as a widget is made, which starts
// Qt's D-Bus thread; Qt may leave what that thread holds behind at exit, depending on timing.
// tests/lsan.supp suppresses allocations made under Qt's D-Bus library, and the leak checker
// sees that library's frames only by the slow unwinder (Qt is built without frame pointers),
// so a sanitizer run's programs unwind that way here.
class XClient {
 public:
  explicit XClient(const XServer& server);

 private:
  std::vector<std::unique_ptr<ScopedEnv>> variables_;
};

}  // namespace testsupport
