/*
 * Runs the built regsvr program with its standard error merged into its output, and registers a
 * list of libraries one after another, stopping at the first failure.
 */
#include "support/regsvr.h"

namespace testsupport {

RunResult Regsvr(const std::string& library, bool unregister) {
  std::vector<std::string> args;
  if (unregister) args.push_back("-u");
  args.push_back(library);
  return Run(SCRIVO_BIN_DIR "/regsvr", args, RunOptions{.mergeErrors = true});
}

std::string RegisterServers(const std::vector<std::string>& libraries) {
  for (const auto& library : libraries) {
    RunResult r = Regsvr(library);
    if (r.status != 0) return library + ": " + r.out;
  }
  return {};
}

}  // namespace testsupport
