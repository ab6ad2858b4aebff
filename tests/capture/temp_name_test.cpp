// Temporary names: the system's unique files, the fallback beside the component, and no
// name without a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "capture/modTempFileName.h"
#include "capture_fixture.h"
#include "os/os.h"
#include "support/temp_dir.h"

// This program is linked with GetTempPathA wrapped, so a test can make the system report no
// temporary folder, which a real one never does here.
namespace {
// When set, the wrapper returns this value without calling the real function; the fixture's
// destructor resets it so later tests see the real folder.
std::optional<DWORD> forcedTempPathResult;
}
// Linking with the function wrapped sends calls to __wrap_GetTempPathA, and __real_GetTempPathA
// reaches the system's own.
extern "C" DWORD __real_GetTempPathA(DWORD length, LPSTR buffer);
extern "C" DWORD __wrap_GetTempPathA(DWORD length, LPSTR buffer) {
  if (forcedTempPathResult) return *forcedTempPathResult;
  return __real_GetTempPathA(length, buffer);
}

namespace capturetest {
namespace {

// lstat does not follow links, so a link counts as existing even if its target is missing.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The fallback is placed in the folder of the module that holds MakeTempFileName, which is found
// from that function's address.
std::string Fallback() {
  return temp_file_name::FallbackName(
      os::ModuleFolder(reinterpret_cast<const void*>(&MakeTempFileName)));
}

class TempNameTest : public ::testing::Test {
 protected:
  ~TempNameTest() override { forcedTempPathResult.reset(); }
  // Directly in the folder, named by the system from the prefix's first three characters.
  bool InTempFolder(const std::string& path) const {
    // Only the last '/' counts, so a file in a subfolder of the temporary folder does not match.
    auto slash = path.rfind('/');
    if (slash == std::string::npos || path.substr(0, slash) != dir_.path()) return false;
    std::string name = path.substr(slash + 1);  // qrlXXXX.TMP, four upper-case hex digits
    // Characters 0 to 2 are the prefix and 3 to 6 must be hex digits, because find_first_not_of
    // from 3 must stop exactly at 7, where ".TMP" begins.
    return name.size() == 11 && name.compare(0, 3, "qrl") == 0 &&
           name.find_first_not_of("0123456789ABCDEF", 3) == 7 && name.compare(7, 4, ".TMP") == 0;
  }
  testsupport::TempDir dir_;
};

TEST_F(TempNameTest, NewEmptyFilesDirectlyInTheTemporaryFolder) {
  // TMPDIR is set to the test's own folder for this scope.
  ScopedEnv tmpdir("TMPDIR", dir_.path());
  std::string prefix = "qrl";
  std::string first = MakeTempFileName(prefix);
  std::string second = MakeTempFileName(prefix);
  // The prefix is taken by reference and must come back unchanged.
  EXPECT_EQ(prefix, "qrl");
  EXPECT_NE(first, second);
  for (const auto& path : {first, second}) {
    EXPECT_TRUE(InTempFolder(path)) << path;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The name is reserved by creating an empty regular file.
    EXPECT_EQ(st.st_size, 0);
  }

  std::string longPrefix = "qrlzz";
  std::string third = MakeTempFileName(longPrefix);
  EXPECT_EQ(longPrefix, "qrlzz");
  EXPECT_TRUE(InTempFolder(third)) << "only three characters of the prefix: " << third;
}

// When no file can be made in the folder, MakeTempFileName returns the fallback name and creates
// nothing there.
TEST_F(TempNameTest, AFolderThatTakesNoFilesGivesTheFallbackName) {
  std::string file = dir_.Write("a-file", std::string("x"));
  struct Case {
    const char* name;
    std::string folder;
  } cases[] = {
      {"a folder under a regular file", file + "/sub"},
      {"a missing folder", dir_ / "missing"},
      {"a folder too long for the 260-character buffer", dir_.path() + "/" + std::string(300, 'a')},
  };
  const std::string fallback = Fallback();
  // The fallback must be absent beforehand, or the check below that no file is made would prove
  // nothing.
  ASSERT_FALSE(Exists(fallback));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv tmpdir("TMPDIR", c.folder);
    std::string prefix = "qrl";
    EXPECT_EQ(MakeTempFileName(prefix), fallback);
    EXPECT_FALSE(Exists(fallback)) << "no file is made for the fallback name";
  }
}

TEST_F(TempNameTest, NoTemporaryFolderGivesNoName) {
  // A zero result and the largest DWORD both count as no folder, and each yields an empty name.
  for (DWORD result : {DWORD{0}, DWORD{0xFFFFFFFF}}) {
    forcedTempPathResult = result;
    std::string prefix = "qrl";
    EXPECT_EQ(MakeTempFileName(prefix), "") << result;
  }
}

// Exactly one '/' separates folder and name whether or not the folder ends in one, so "/" gives
// "/~qrlSV.tmp".
TEST(FallbackNameTest, OneSeparatorBeforeTheFixedName) {
  struct Case {
    std::string folder, name;
  } cases[] = {
      {"/", "/~qrlSV.tmp"},
      {"/opt/scrivo", "/opt/scrivo/~qrlSV.tmp"},
      {"/opt/scrivo/", "/opt/scrivo/~qrlSV.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_file_name::FallbackName(c.folder), c.name);
}

}  // namespace
}  // namespace capturetest
