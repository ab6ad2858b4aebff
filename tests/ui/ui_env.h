// Environment and child-process helpers of the toolkit tests.
#pragma once

#include <stdlib.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"

namespace testsupport {

// Sets or clears an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs ui_probe with the arguments; a generous time-out, since nothing may block.
inline RunResult RunProbe(const std::vector<std::string>& args, int timeoutMs = 60000) {
  RunOptions options;
  options.timeout_ms = timeoutMs;
  return Run(SCRIVO_BIN_DIR "/ui_probe", args, options);
}

// The lines of a program's standard error that are the toolkit's: message boxes in batch
// mode and its own notes, Qt's chatter aside.
inline std::vector<std::string> OurLines(const std::string& err) {
  std::vector<std::string> ours;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("[", 0) == 0 || line.rfind("ui: ", 0) == 0) ours.push_back(line);
  return ours;
}

}  // namespace testsupport
