/*
 * Starts Xvfb with -displayfd 1, so its display number arrives on the output pipe, and takes the
 * first line as the display. An XClient points this process's environment at that display through
 * ScopedEnv objects, which put each variable back when the client goes.
 */
#include "support/x_server.h"

#include <unistd.h>

#include <cstdlib>

namespace testsupport {

bool XServer::Installed() { return access(kProgram, X_OK) == 0; }

XServer::XServer(const std::string& screen, int timeoutMs) {
  process_ = std::make_unique<Process>(kProgram,
                                       std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                                                                screen, "-nolisten", "tcp", "-ac"},
                                       Pipes{.output = true});
  // The display number on a line of its own, once the server takes connections.
  process_->ReadLines(
      [&](const std::string& line) {
        // The first line ends the wait; an empty line or a time-out leaves display_ unset.
        if (!line.empty()) display_ = ":" + line;
        return true;
      },
      timeoutMs);
}

XClient::XClient(const XServer& server) {
  auto set = [&](const char* name, std::optional<std::string> value) {
    // Each ScopedEnv stays in variables_, so every setting lasts exactly as long as the XClient.
    variables_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  };
  set("DISPLAY", server.display());
  set("WAYLAND_DISPLAY", std::nullopt);
  set("QT_QPA_PLATFORM", "xcb");
  // Adds one colon-separated entry to any existing sanitizer options instead of replacing them;
  // when the variable is unset it is left alone.
  if (const char* asan = getenv("ASAN_OPTIONS"))
    set("ASAN_OPTIONS", std::string(asan) + ":fast_unwind_on_malloc=0");
}

}  // namespace testsupport
