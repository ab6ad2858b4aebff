// An X server of the test's own: Xvfb on a display number it picks itself (-displayfd),
// without access control or TCP, ended with the object. Its messages go to the test's
// standard error.
#pragma once

#include <memory>
#include <string>

#include "support/process.h"

namespace testsupport {

class XServer {
 public:
  static constexpr char kProgram[] = "/usr/bin/Xvfb";
  static bool Installed();

  // Waits up to timeout_ms for the server to name its display; display() stays empty when
  // it does not (not installed, or it failed to start).
  explicit XServer(const std::string& screen = "1280x1024x24", int timeout_ms = 20000);
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Process> process_;
  std::string display_;
};

}  // namespace testsupport
