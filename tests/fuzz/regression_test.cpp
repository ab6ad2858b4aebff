// Runs every fuzz target on its seeds and on the inputs that once found a fault. The
// targets' own checks report through gtest here instead of aborting.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "com/typelib_model.h"
#include "fuzz_support.h"
#include "regression_cases.h"
#include "seeds.h"
#include "targets.h"

namespace {

using Target = int (*)(const uint8_t*, size_t);

// initialize is null for targets that need no setup. When it is set, RunTarget calls it before
// every single run, not once per target.
struct Entry {
  Target run;
  void (*initialize)();
};

// The keys must be the same names that fuzz_seeds::Targets() and Case::target use. The first test
// checks only that the counts agree, and RunTarget fails on any name that is missing.
const std::map<std::string, Entry>& Entries() {
  static const std::map<std::string, Entry> entries = {
      {"framing", {FuzzFraming, nullptr}},
      {"address", {FuzzAddressParser, nullptr}},
      {"hislip", {FuzzHislipClient, nullptr}},
      {"rpc_reply", {FuzzRpcReplies, nullptr}},
      {"registry_script", {FuzzRegistryScriptParser, InitializeRegistryScriptFuzz}},
      {"typelib", {FuzzTypeLibLoader, InitializeTypeLibFuzz}},
      {"resource", {FuzzResourceReader, nullptr}},
      {"bmp", {FuzzBmpReader, InitializeBmpFuzz}},
      {"imaging_load", {FuzzImageLoad, InitializeImageLoadFuzz}},
      {"mdns", {FuzzMdnsMessage, nullptr}},
      {"portmap_reply", {FuzzPortmapReply, nullptr}},
  };
  return entries;
}

// Each failed check inside a target becomes a non-fatal gtest failure at the checker's own file
// and line, so the test keeps running after it.
void ReportFailure(const char* file, int line, const std::string& what) {
  ADD_FAILURE_AT(file, line) << what;
}

// ASSERT_NE returns from this function on an unknown target, so nothing runs. The fail handler is
// installed again before every run.
void RunTarget(const std::string& target, const std::string& input) {
  auto it = Entries().find(target);
  ASSERT_NE(it, Entries().end()) << "no target " << target;
  fuzzing::SetFailHandler(ReportFailure);
  if (it->second.initialize) it->second.initialize();
  it->second.run(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

}  // namespace

TEST(FuzzTargets, EveryTargetHasSeedsAndRunsThemCleanly) {
  // Equal sizes together with a successful lookup of every seeded name mean that each map entry
  // has seeds.
  ASSERT_EQ(fuzz_seeds::Targets().size(), Entries().size());
  for (const std::string& target : fuzz_seeds::Targets()) {
    auto seeds = fuzz_seeds::For(target);
    EXPECT_FALSE(seeds.empty()) << target;
    for (const auto& seed : seeds) {
      SCOPED_TRACE(target + " seed " + seed.name);
      RunTarget(target, seed.bytes);
    }
  }
}

class FuzzRegression : public ::testing::TestWithParam<fuzz_regression::Case> {};

TEST_P(FuzzRegression, RunsClean) {
  const auto& c = GetParam();
  SCOPED_TRACE(std::string(c.target) + ": " + c.fault);
  RunTarget(c.target, c.input());
}

// gtest names may hold only letters, digits and underscores, so every other byte becomes '_'. For
// example, framing with whole-reply-over-the-limit gives framing_whole_reply_over_the_limit.
INSTANTIATE_TEST_SUITE_P(Found, FuzzRegression, ::testing::ValuesIn(fuzz_regression::Cases()),
                         [](const auto& info) {
                           std::string name =
                               std::string(info.param.target) + "_" + info.param.name;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The call plan passes the last argument of a put as the value; a put with no parameter
// but its result has none to pass.
TEST(FuzzFindings, PropertyPutWithoutAValueIsRefused) {
  // The first case has no parameter at all, and the second has only the retval result, so neither
  // has a value for the put to pass.
  const std::vector<com::tlb::Param> cases[] = {
      {}, {{"result", {{VT_PTR, VT_I4}, {}}, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}}};
  for (const auto& params : cases) {
    const std::string bytes = fuzz_regression::PutOnlyLibrary(params);
    com::tlb::Library lib;
    std::string why;
    EXPECT_FALSE(com::tlb::Deserialize(
        {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, &lib, &why))
        << params.size() << " parameters";
    // Both cases must be refused for the same reason, word for word.
    EXPECT_EQ(why, "property put without a value parameter");
  }
}
