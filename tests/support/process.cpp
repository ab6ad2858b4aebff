/*
 * Starts a program with fork and execv, optionally connected by pipes for standard input, output
 * and errors, and later reaps it, stops it or reads its output. Every pipe is made with O_CLOEXEC.
 * The child places only the ends it needs onto descriptors 0, 1 and 2, and the parent keeps the
 * other ends. Once the child is reaped, Wait caches the status, and after that Signal and Stop do
 * nothing.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// In the child: puts fd in place of target, keeping it open across exec.
void Place(int fd, int target) {
  // dup2 onto the same descriptor would keep its close-on-exec flag, so the flag is cleared here;
  // a dup2 copy never has the flag.
  if (fd == target)
    fcntl(fd, F_SETFD, 0);
  else
    dup2(fd, target);
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args, Pipes pipes) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto fail = [&](const char* what) {
    for (int* p : {in, out, err}) {
      CloseFd(&p[0]);
      CloseFd(&p[1]);
    }
    throw std::runtime_error(std::string(what) + " failed for " + program);
  };
  // Without an input pipe the child reads /dev/null.
  int devnull = pipes.input ? -1 : open("/dev/null", O_RDONLY | O_CLOEXEC);
  if ((pipes.input && pipe2(in, O_CLOEXEC) != 0) ||
      ((pipes.output || pipes.mergeErrors) && pipe2(out, O_CLOEXEC) != 0) ||
      (pipes.errors && pipe2(err, O_CLOEXEC) != 0))
    fail("pipe");
  pid_ = fork();
  if (pid_ < 0) {
    if (devnull >= 0) close(devnull);
    fail("fork");
  }
  if (pid_ == 0) {
    Place(pipes.input ? in[0] : devnull, STDIN_FILENO);
    if (out[1] >= 0) Place(out[1], STDOUT_FILENO);
    if (err[1] >= 0)
      Place(err[1], STDERR_FILENO);
    else if (pipes.mergeErrors)
      dup2(STDOUT_FILENO, STDERR_FILENO);
    execv(program.c_str(), argv.data());
    // When execv fails, _exit ends the child with status 127 without running the parent's exit
    // handlers.
    _exit(127);
  }
  if (devnull >= 0) close(devnull);
  // Closing the child's ends here lets reads see end of file once the child exits.
  CloseFd(&in[0]);
  CloseFd(&out[1]);
  CloseFd(&err[1]);
  input_ = in[1];
  output_ = out[0];
  errors_ = err[0];
}

Process::~Process() {
  Stop();
  CloseFd(&input_);
  CloseFd(&output_);
  CloseFd(&errors_);
}

void Process::CloseInput() { CloseFd(&input_); }

void Process::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

std::optional<int> Process::Wait(int timeoutMs) {
  if (pid_ <= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    int status = 0;
    // A negative time-out blocks in waitpid; otherwise the loop polls every 2 ms until the
    // deadline.
    pid_t r = waitpid(pid_, &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      status_ = status;
      return status_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int Process::ExitCode() {
  auto status = Wait(-1);
  // Returns -1 when the child did not exit normally, for example when a signal ended it.
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

void Process::Stop(int graceMs) {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // SIGTERM comes first. Only when the child has not ended within graceMs is it killed and waited
  // for without limit.
  if (!Wait(graceMs)) {
    kill(pid_, SIGKILL);
    Wait(-1);
  }
}

bool Process::ReadLines(const std::function<bool(const std::string&)>& line, int timeoutMs,
                        std::string* text) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string readSoFar;
  std::string& all = text ? *text : readSoFar;
  // Text already in *text is never handed to line; the scan for lines starts where that text ends.
  std::size_t handed = all.size();  // where the next whole line starts
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{output_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[256];
    ssize_t n = read(output_, buf, sizeof buf);
    if (n <= 0) return false;
    all.append(buf, static_cast<std::size_t>(n));
    // Each complete line goes to line without its line feed, and a partial line waits for more
    // data. Returns true as soon as line does, and false on time-out, end of file or a read error.
    for (std::size_t lf; (lf = all.find('\n', handed)) != std::string::npos; handed = lf + 1)
      if (line(all.substr(handed, lf - handed))) return true;
  }
}

}  // namespace testsupport
