#include "support/x_server.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {

bool XServer::Installed() { return access(kProgram, X_OK) == 0; }

XServer::XServer(const std::string& screen, int timeout_ms) {
  process_ = std::make_unique<Process>(kProgram,
                                       std::vector<std::string>{"-displayfd", "1", "-screen", "0",
                                                                screen, "-nolisten", "tcp", "-ac"},
                                       Pipes{.output = true});
  // The display number, then a line feed, once the server takes connections.
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string text;
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{process_->output(), POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    char buf[16];
    ssize_t n = read(process_->output(), buf, sizeof buf);
    if (n <= 0) return;
    text.append(buf, static_cast<std::size_t>(n));
  }
  std::string number = text.substr(0, text.find('\n'));
  if (!number.empty()) display_ = ":" + number;
}

}  // namespace testsupport
