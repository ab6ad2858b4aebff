// What the tests of scrivo as a program share: running it, reading its lines, and a private
// registry and temporary folder for one suite's programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/private_registry.h"
#include "support/run.h"
#include "support/scoped_env.h"
#include "support/sim_screen.h"

namespace scrivotest {

using testsupport::DiffersFromScreen;
using testsupport::Quote;
using testsupport::RunResult;

inline const std::string kScrivo = SCRIVO_BIN_DIR "/scrivo";
inline const std::string kAddressKey = "HKCU\\Software\\Quorell\\Orvana\\Scrivo\\7612A/13B";

inline RunResult Program(const std::string& program, const std::vector<std::string>& args) {
  return testsupport::Run(program, args, {.timeoutMs = 60000});
}
inline RunResult Scrivo(const std::vector<std::string>& args) { return Program(kScrivo, args); }

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of a capture that succeeded; of BMPfilePath only its start is known.
inline void ExpectCaptured(const RunResult& r, const std::string& pathStart,
                           const std::string& menuName) {
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "cancel=False");
  EXPECT_TRUE(lines[1].starts_with("BMPfilePath=" + pathStart)) << lines[1];
  EXPECT_EQ(lines[2], "ModifiedMenuName=" + menuName);
  EXPECT_EQ(lines[3], "DataType=32");
  EXPECT_EQ(lines[4], "ActionType=1");
}

// A private registry and temporary folder (TMPDIR) for one suite's programs, whose standard
// error is as a user sees it, without a sanitizer build's closing statistics.
class SuiteScratch {
 public:
  std::string File(const std::string& name) const { return registry.dir().File(name); }
  testsupport::PrivateRegistry registry;

 private:
  static std::string QuietLeakReport() {
    const char* lsan = getenv("LSAN_OPTIONS");
    return std::string(lsan ? lsan : "") + ":print_suppressions=0";
  }
  testsupport::ScopedEnv tmpdir_{"TMPDIR", registry.dir().path()};
  testsupport::ScopedEnv lsan_{"LSAN_OPTIONS", QuietLeakReport()};
};

}  // namespace scrivotest
