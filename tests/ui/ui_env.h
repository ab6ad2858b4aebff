// Child-process helpers of the toolkit tests.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"

namespace testsupport {

// Runs ui_probe with the arguments; a generous time-out, since nothing may block.
inline RunResult RunProbe(const std::vector<std::string>& args, int timeoutMs = 60000) {
  RunOptions options;
  options.timeoutMs = timeoutMs;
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
