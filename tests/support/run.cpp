/*
 * Starts a program through Process with its output piped and its errors piped apart or merged,
 * then drains both pipes with poll until each reaches end of file or the deadline passes. On a
 * time-out the child is killed, and in every case it is reaped for its status.
 */
#include "support/run.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/process.h"

namespace testsupport {

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              RunOptions options) {
  RunResult r;
  Process p(
      program, args,
      Pipes{.output = true, .errors = !options.mergeErrors, .mergeErrors = options.mergeErrors});
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
  // When errors are merged the second descriptor is -1, which poll ignores, and openFds counts
  // only the real ones.
  pollfd fds[2] = {{p.output(), POLLIN, 0}, {p.errors(), POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int openFds = (fds[0].fd >= 0) + (fds[1].fd >= 0);
  while (openFds > 0) {
    // The time left is worked out again on each pass, so interrupted or partial waits never
    // stretch the overall limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      // A read of 0 is end of file; marking the slot -1 makes poll skip it from then on.
      if (got <= 0) {
        fds[i].fd = -1;  // the Process closes it
        --openFds;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      }
    }
  }
  // Any exit from the loop with a pipe still open counts as timed out: a child running "exec sleep
  // 30" under a 200 ms limit keeps its output open, so poll returns 0 and the child is killed.
  if (openFds > 0) {
    r.timedOut = true;
    p.Signal(SIGKILL);
  }
  int status = p.ExitCode();
  r.status = r.timedOut ? -1 : status;
  return r;
}

RunResult Run(const std::string& commandLine) {
  return Run("/bin/sh", {"-c", commandLine}, RunOptions{.mergeErrors = true});
}

// Wraps the text in single quotes and turns each ' into '\'' (close, escaped quote, reopen), so
// it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace testsupport
