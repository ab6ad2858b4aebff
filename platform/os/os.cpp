#include "os/os.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

std::string TempFolder() {
  const char* dir = getenv("TMPDIR");
  std::string folder = (dir && *dir) ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

// The first `count` characters of `text` in the process's code page (whole multibyte
// characters: a name never ends in half of one).
std::string LeadingCharacters(const char* text, size_t count) {
  std::mbstate_t state{};
  size_t size = strlen(text), used = 0;
  for (size_t n = 0; n < count && used < size; ++n) {
    size_t step = mbrlen(text + used, size - used, &state);
    if (step == 0) break;
    if (step == static_cast<size_t>(-1) || step == static_cast<size_t>(-2)) step = 1;
    used += step;
  }
  return std::string(text, used);
}

std::string NameFor(const std::string& stem, unsigned number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", number & 0xFFFFu);
  return stem + digits + ".TMP";
}

unsigned StartNumber() {
  unsigned short seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    seed = static_cast<unsigned short>(now.tv_nsec ^ getpid());
  }
  return seed;
}

}  // namespace

extern "C" DWORD GetTempPathA(DWORD length, LPSTR buffer) {
  std::string folder = TempFolder();
  DWORD needed = static_cast<DWORD>(folder.size() + 1);
  if (length < needed) return needed;
  if (!buffer) {
    errno = EINVAL;
    return 0;
  }
  std::memcpy(buffer, folder.c_str(), needed);
  return needed - 1;
}

extern "C" UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR buffer) {
  if (!folder || !*folder || !buffer) {
    errno = EINVAL;
    return 0;
  }
  std::string stem = folder;
  if (stem.back() != '/') stem += '/';
  std::string lead = LeadingCharacters(prefix ? prefix : "", 3);
  // A separator in the prefix would put the file into another folder.
  if (lead.find('/') != std::string::npos) {
    errno = EINVAL;
    return 0;
  }
  stem += lead;
  if (stem.size() + 8 >= os::MAX_PATH) {  // four digits, ".TMP" and the zero must fit
    errno = ENAMETOOLONG;
    return 0;
  }

  if (unique != 0) {
    std::string name = NameFor(stem, unique);
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return unique;
  }

  // Every four-digit number but 0, from a random start, until one is free.
  unsigned number = StartNumber();
  for (unsigned tried = 0; tried < 0xFFFFu; ++tried) {
    number = (number & 0xFFFFu) == 0 ? 1 : number & 0xFFFFu;
    std::string name = NameFor(stem, number);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The mode is exactly 0600 whatever the umask.
      int saved = fchmod(fd, 0600) == 0 ? 0 : errno;
      close(fd);
      if (saved != 0) {
        unlink(name.c_str());
        errno = saved;
        return 0;
      }
      std::memcpy(buffer, name.c_str(), name.size() + 1);
      return number;
    }
    if (errno != EEXIST) return 0;  // missing, not a folder, not writable, ...
    ++number;
  }
  errno = EEXIST;
  return 0;
}

extern "C" void Sleep(DWORD milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

namespace os {

std::string ModuleFolder(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return {};
  std::string file = map->l_name ? map->l_name : "";
  if (file.empty()) {
    // The main program: the loader knows it only by the name it was started with.
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    file.assign(self, static_cast<size_t>(n));
  }
  if (file.front() != '/') {
    char* absolute = realpath(file.c_str(), nullptr);
    if (!absolute) return {};
    file = absolute;
    free(absolute);
  }
  return FolderOf(file);
}

std::string FolderOf(const std::string& file) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string(kRootFolder) : file.substr(0, slash);
}

}  // namespace os
