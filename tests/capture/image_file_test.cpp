// The image file: written whole and only to a regular file, then converted in place.
#include <sys/stat.h>
#include <unistd.h>

#include "shared/error_mode.h"
#include "capture/mod7612ABMP.h"
#include "capture_fixture.h"
#include "com/errorinfo.h"
#include "support/files.h"

namespace capturetest {
namespace {

using testsupport::ReadBytes;
using testsupport::ReadFile;

// Every write must reproduce these bytes exactly, and the file is compared with them byte for
// byte.
const std::vector<std::uint8_t> kImage{'I', 'I', 42, 0, 0, 0xFF, 10, 13};

class ImageFileTest : public CaptureEnvironment {};

// Whatever was at the path before, the file afterwards holds exactly kImage, and a successful
// write never clears a flag that was already set.
TEST_F(ImageFileTest, TheBytesBecomeTheWholeFile) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file yet
    VARIANT_BOOL failed;
  } cases[] = {
      {"a new file", std::nullopt, VARIANT_FALSE},
      {"an empty file, as the temporary name gives it", "", VARIANT_FALSE},
      {"a longer file keeps no stale tail", std::string(100, 'z'), VARIANT_FALSE},
      {"a flag already set stays set", std::nullopt, VARIANT_TRUE},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "image" + std::to_string(n++);
    std::string path = temp_ / name;
    // Only cases with earlier content create the file before the write.
    if (c.before) temp_.Write(name, *c.before);
    VARIANT_BOOL failed = c.failed;
    WriteImageFile(path, kImage, failed);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(ReadBytes(path), kImage);
  }
}

TEST_F(ImageFileTest, WhatCannotBeWrittenSetsTheFlagAndTouchesNothing) {
  std::string victim = temp_.Write("victim", std::string("keep me"));
  std::string link = temp_ / "link";
  // Writing through this link must leave the file it points to untouched.
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  std::string dangling = temp_ / "dangling";
  // A dangling link whose target must not be created by the write.
  ASSERT_EQ(symlink((temp_ / "nowhere").c_str(), dangling.c_str()), 0);
  std::string fifo = temp_ / "fifo";
  // With no reader, a blocking open for writing would hang, so this case finishes only if the open
  // does not wait.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string folder = temp_ / "folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"an empty path", ""},
      {"a missing folder", temp_ / "missing/image"},
      {"a link to a file", link},
      {"a link to nothing", dangling},
      {"a FIFO (no reader: the open must not wait)", fifo},
      {"a folder", folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VARIANT_BOOL failed = VARIANT_FALSE;
    WriteImageFile(c.path, kImage, failed);
    // Each path that is not a regular file reached directly sets the flag.
    EXPECT_EQ(failed, VARIANT_TRUE);
  }
  EXPECT_EQ(ReadFile(victim), "keep me");
  struct stat st {};
  // lstat fails on a path that does not exist, so a non-zero result shows the link's target was
  // never created.
  EXPECT_NE(lstat((temp_ / "nowhere").c_str(), &st), 0) << "nothing made through the link";
  // Failures are reported only through the flag; the fixture's responder recorded no boxes.
  EXPECT_TRUE(responder_.boxes.empty());
}

// The leftover information carries the same number, E_FAIL, yet DescribeFailure must return the
// standard text and not that description.
TEST_F(ImageFileTest, AConverterFailureIsTheResultWithoutAnEarlierDescription) {
  std::string path = temp_.Write("not-a-tiff", std::string("plain text"));
  com::SetError(E_FAIL, "left behind by an earlier call");
  HRESULT hr = ConvertImageFile(path);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(DescribeFailure(hr), com::ResultText(E_FAIL));
  EXPECT_EQ(ReadFile(path), "plain text") << "a failed conversion leaves the file";
}

}  // namespace
}  // namespace capturetest
