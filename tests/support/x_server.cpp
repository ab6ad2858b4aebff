#include "support/x_server.h"

#include <unistd.h>

namespace testsupport {

bool XServer::Installed() { return access(kProgram, X_OK) == 0; }

XServer::XServer(const std::string& screen, int timeout_ms) {
  process_ = std::make_unique<Process>(kProgram,
                                       std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                                                                screen, "-nolisten", "tcp", "-ac"},
                                       Pipes{.output = true});
  // The display number on a line of its own, once the server takes connections.
  process_->ReadLines(
      [&](const std::string& line) {
        if (!line.empty()) display_ = ":" + line;
        return true;
      },
      timeout_ms);
}

}  // namespace testsupport
