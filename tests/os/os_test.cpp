// Temporary folder and files, the module folder and sleep.
#include "os/os.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// The buffer is filled with 'x' first, so reading it as a C string proves the terminating zero was
// written; the return value counts characters without the zero.
TEST(GetTempPathA, FollowsTmpdirWithOneTrailingSlash) {
  // An unset or empty TMPDIR falls back to /tmp/, and a trailing slash is never doubled.
  struct Case {
    std::optional<std::string> tmpdir;
    std::string expected;
  } cases[] = {
      {"/var/scratch", "/var/scratch/"},
      {"/var/scratch/", "/var/scratch/"},
      {std::nullopt, "/tmp/"},
      {"", "/tmp/"},
  };
  for (const Case& c : cases) {
    ScopedEnv env("TMPDIR", c.tmpdir);
    char buffer[os::MAX_PATH];
    std::memset(buffer, 'x', sizeof buffer);
    DWORD n = GetTempPathA(os::MAX_PATH, buffer);
    EXPECT_EQ(n, c.expected.size()) << c.expected;
    EXPECT_EQ(std::string(buffer), c.expected) << "written with its terminating zero";
  }
}

TEST(GetTempPathA, TooSmallBufferGivesTheSizeNeededAndStaysUntouched) {
  ScopedEnv env("TMPDIR", "/var/scratch");  // "/var/scratch/": 13 characters, 14 with the zero
  // Every buffer shorter than 14 gets the needed size 14 back and keeps its '#' fill.
  for (DWORD length : {0u, 1u, 13u}) {
    char buffer[20];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetTempPathA(length, buffer), 14u) << length;
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(20, '#')) << length;
  }
  EXPECT_EQ(GetTempPathA(0, nullptr), 14u);
  char exact[14];
  // With exactly 14 the call writes the path and returns 13, its length without the zero.
  EXPECT_EQ(GetTempPathA(14, exact), 13u);
  EXPECT_STREQ(exact, "/var/scratch/");

  // A folder longer than MAX_PATH: the caller learns the size and keeps its blank buffer.
  std::string longFolder = "/" + std::string(300, 'd');
  ScopedEnv longEnv("TMPDIR", longFolder);
  char buffer[os::MAX_PATH];
  std::memset(buffer, ' ', sizeof buffer);
  // 301 characters plus a slash and a zero make 303, more than MAX_PATH, so the call returns that
  // size and writes nothing.
  EXPECT_EQ(GetTempPathA(os::MAX_PATH, buffer), longFolder.size() + 2);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(os::MAX_PATH, ' '));
}

struct Made {
  UINT result;
  std::string name;
};

// The '#' fill lets failure tests see an untouched buffer: on failure the whole buffer is kept, on
// success only the text up to the zero.
Made MakeTemp(const std::string& folder, const char* prefix, UINT unique = 0) {
  char buffer[os::MAX_PATH];
  std::memset(buffer, '#', sizeof buffer);
  UINT r = GetTempFileNameA(folder.c_str(), prefix, unique, buffer);
  return {r, r ? std::string(buffer) : std::string(buffer, sizeof buffer)};
}

TEST(GetTempFileNameA, CreatesDistinctEmptyPrivateFiles) {
  TempDir dir;
  // One folder is given without a trailing slash and one with it; both names must come out with a
  // single slash.
  Made a = MakeTemp(dir.path(), "qrl"), b = MakeTemp(dir.path() + "/", "qrl");
  ASSERT_NE(a.result, 0u);
  ASSERT_NE(b.result, 0u);
  EXPECT_NE(a.name, b.name);
  for (const Made& m : {a, b}) {
    // <folder>/qrl<four upper-case hex digits>.TMP
    const std::string head = dir.path() + "/qrl";
    // The name has eight more characters: four hex digits and ".TMP".
    ASSERT_EQ(m.name.size(), head.size() + 8) << m.name;
    EXPECT_EQ(m.name.substr(0, head.size()), head);
    EXPECT_EQ(m.name.substr(head.size() + 4), ".TMP");
    std::string digits = m.name.substr(head.size(), 4);
    EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << digits;
    EXPECT_EQ(std::stoul(digits, nullptr, 16), m.result) << "returns the number used";
    struct stat st {};
    ASSERT_EQ(lstat(m.name.c_str(), &st), 0) << m.name;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

TEST(GetTempFileNameA, ModeIsExactWhateverTheUmask) {
  TempDir dir;
  // A umask of 0777 would clear every permission bit of a plain create, yet the file must still be
  // 0600; the old mask is restored right away.
  mode_t old = umask(0777);
  Made m = MakeTemp(dir.path(), "u");
  umask(old);
  ASSERT_NE(m.result, 0u);
  struct stat st {};
  ASSERT_EQ(stat(m.name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(GetTempFileNameA, UsesAtMostThreeCharactersOfThePrefix) {
  TempDir dir;
  // A longer prefix is cut to three characters; an empty or null prefix leaves only the number and
  // ".TMP".
  struct Case {
    const char* prefix;
    std::string lead;
  } cases[] = {{"qrlSV", "qrl"}, {"ab", "ab"}, {"", ""}, {nullptr, ""}};
  for (const Case& c : cases) {
    Made m = MakeTemp(dir.path(), c.prefix);
    ASSERT_NE(m.result, 0u) << c.lead;
    std::string file = std::filesystem::path(m.name).filename().string();
    EXPECT_EQ(file.size(), c.lead.size() + 8) << file;
    EXPECT_EQ(file.substr(0, c.lead.size()), c.lead) << file;
  }
  // Three characters, not three bytes, when the code page is UTF-8.
  if (setlocale(LC_CTYPE, "C.UTF-8")) {
    Made m = MakeTemp(dir.path(), "\xC3\xA9t\xC3\xA9s");  // "étés"
    setlocale(LC_CTYPE, "C");
    ASSERT_NE(m.result, 0u);
    // Here the first three characters take five bytes.
    EXPECT_EQ(std::filesystem::path(m.name).filename().string().substr(0, 5), "\xC3\xA9t\xC3\xA9");
  }
}

TEST(GetTempFileNameA, GivenNumberMakesTheNameOnly) {
  TempDir dir;
  // With a number given, the prefix "qrlX" is still cut to "qrl", and 0xAB is written as 00AB.
  Made m = MakeTemp(dir.path(), "qrlX", 0xAB);
  EXPECT_EQ(m.result, 0xABu);
  EXPECT_EQ(m.name, dir.path() + "/qrl00AB.TMP");
  EXPECT_TRUE(dir.Entries().empty()) << "nothing is created";
  // The folder need not exist then.
  EXPECT_EQ(MakeTemp(dir / "missing", "q", 0x1F2E).name, dir / "missing/q1F2E.TMP");
}

TEST(GetTempFileNameA, UnusableFolderOrTooLongNameGivesZeroAndLeavesTheBuffer) {
  TempDir dir;
  std::string file = dir.Write("plain", "x");
  // The folder path is 251 characters long, so the file name would be 251 + 1 + 3 + 8 = 263.
  std::string longFolder = dir.path() + "/" + std::string(250 - dir.path().size(), 'd');
  struct Case {
    std::string what, folder;
    UINT unique;
  } cases[] = {
      {"missing folder", dir / "missing", 0},
      {"under a regular file", file + "/sub", 0},
      {"empty folder name", "", 0},
      {"name past 259 characters", longFolder, 0},
      {"name past 259 characters, given number", longFolder, 7},
  };
  // The folder is created after the cases are built, so the long-folder cases fail on length
  // alone; afterwards the folder must hold nothing.
  std::filesystem::create_directory(longFolder);
  for (const Case& c : cases) {
    Made m = MakeTemp(c.folder, "qrl", c.unique);
    EXPECT_EQ(m.result, 0u) << c.what;
    EXPECT_EQ(m.name, std::string(os::MAX_PATH, '#')) << c.what;
  }
  EXPECT_TRUE(std::filesystem::is_empty(longFolder));
  // A prefix that would lead into another folder.
  std::filesystem::create_directory(dir / "in");
  EXPECT_EQ(MakeTemp(dir.path(), "in/").result, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "in"));
  // One short of the limit still fits.
  std::string fits = dir.path() + "/" + std::string(248 - dir.path().size(), 'f');
  std::filesystem::create_directory(fits);
  Made m = MakeTemp(fits, "q");
  ASSERT_NE(m.result, 0u);
  EXPECT_EQ(m.name.size(), 259u);
}

// Makes a folder immutable (chattr +i) for a scope: as root, modes prove nothing.
class Immutable {
 public:
  // Opens the folder, reads its attribute flags and adds the immutable flag; ok_ stays false when
  // the open or either ioctl fails.
  explicit Immutable(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY)) {
    if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &old_) != 0) return;
    int flags = old_ | FS_IMMUTABLE_FL;
    ok_ = ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ~Immutable() {
    if (ok_) ioctl(fd_, FS_IOC_SETFLAGS, &old_);
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  int old_ = 0;
  bool ok_ = false;
};

TEST(GetTempFileNameA, ReadOnlyFolderGivesZero) {
  TempDir dir;
  std::string folder = dir / "ro";
  std::filesystem::create_directory(folder);
  // The guard is declared after dir, so its destructor restores the old flags before TempDir
  // removes the folder.
  Immutable guard(folder);
  if (!guard.ok())
    GTEST_SKIP() << "cannot make " << folder
                 << " immutable (FS_IOC_SETFLAGS refused: the file system or the missing "
                    "CAP_LINUX_IMMUTABLE); the read-only case is not checked";
  Made m = MakeTemp(folder, "qrl");
  EXPECT_EQ(m.result, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

std::string NameOf(const TempDir& dir, unsigned number) {
  char name[16];
  // "qrl" plus four hex digits and ".TMP" is 11 characters, which with the zero fits in 16 for any
  // number up to 0xFFFF.
  std::snprintf(name, sizeof name, "qrl%04X.TMP", number);
  return dir / name;
}

// Every name taken by a link: to an existing file (odd numbers) or to nothing (even).
// No link may be followed, so the file keeps its content and the dangling target stays
// absent; the call finds the one free name, and none once that is taken.
TEST(GetTempFileNameA, LinksAreNeverFollowedAndAFullFolderGivesZero) {
  TempDir dir;
  std::string victim = dir.Write("victim", "keep");
  std::string absent = dir / "absent";
  // Creates 65535 links, numbers 1 to 0xFFFF; odd numbers point at victim and even numbers at a
  // name that does not exist.
  for (unsigned n = 1; n <= 0xFFFF; ++n)
    ASSERT_EQ(symlink(n % 2 ? victim.c_str() : absent.c_str(), NameOf(dir, n).c_str()), 0) << n;

  Made full = MakeTemp(dir.path(), "qrl");
  EXPECT_EQ(full.result, 0u) << full.name;

  // Freeing one number leaves it as the only name the call can take.
  ASSERT_EQ(unlink(NameOf(dir, 0x1234).c_str()), 0);
  Made one = MakeTemp(dir.path(), "qrl");
  EXPECT_EQ(one.result, 0x1234u);
  EXPECT_EQ(one.name, NameOf(dir, 0x1234));
  struct stat st {};
  ASSERT_EQ(lstat(one.name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  EXPECT_EQ(MakeTemp(dir.path(), "qrl").result, 0u) << "the folder is full again";
  // No link was followed: victim keeps its text, and no file appeared at absent.
  EXPECT_EQ(testsupport::ReadFile(victim), "keep");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(absent)));
  EXPECT_TRUE(std::filesystem::is_symlink(NameOf(dir, 0x1233)));
  EXPECT_TRUE(std::filesystem::is_symlink(NameOf(dir, 0x1235)));
}

TEST(Sleep, BlocksForTheTimeGiven) {
  auto start = std::chrono::steady_clock::now();
  Sleep(120);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The sleep must last at least the 120 ms asked for; anything under 10 s passes, and Sleep(0)
  // must simply return.
  EXPECT_GE(elapsed, std::chrono::milliseconds(120));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  Sleep(0);
}

TEST(ModuleFolder, NamesTheFolderOfTheLibraryOrProgram) {
  // SCRIVO_LIB_DIR is made canonical because the probe's answer must equal the resolved folder.
  std::string lib = std::filesystem::canonical(SCRIVO_LIB_DIR).string();
  void* handle = dlopen((lib + "/libos_module_probe.so").c_str(), RTLD_NOW);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto probe = reinterpret_cast<const char* (*)()>(dlsym(handle, "ProbeOwnFolder"));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(std::string(probe()), lib);
  dlclose(handle);

  // A static object in the program maps to the executable's folder; a stack address lies in no
  // module file and gives "".
  static int inProgram = 0;
  EXPECT_EQ(os::ModuleFolder(&inProgram),
            std::filesystem::canonical("/proc/self/exe").parent_path().string());
  int onStack = 0;
  EXPECT_EQ(os::ModuleFolder(&onStack), "");
}

TEST(ModuleFolder, FolderOfAFileHasNoTrailingSlashButTheRoot) {
  // The folder keeps no trailing slash, except when it is the root itself.
  EXPECT_EQ(os::FolderOf("/usr/lib/libx.so"), "/usr/lib");
  EXPECT_EQ(os::FolderOf("/libx.so"), "/");
  EXPECT_EQ(os::FolderOf("/a/libx.so"), "/a");
}

}  // namespace
