/*
 * Sends failed checks to a handler that can be replaced and that by default prints the place and
 * reason, then aborts. It also makes temporary folders named after the process id and removes them
 * at exit through a single atexit registration. Before each new folder is made, folders left by
 * processes that no longer exist are cleared. It also points the registry variable at a private
 * file and renders bytes readably for messages.
 */
#include "fuzz_support.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fuzzing {
namespace {

void AbortOnFailure(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what.c_str());
  std::abort();
}

// Starts as the aborting default; SetFailHandler with null puts it back.
FailHandler handler = AbortOnFailure;
std::vector<std::string> folders;  // removed at exit

void RemoveFolders() {
  std::error_code ec;
  for (const auto& f : folders) std::filesystem::remove_all(f, ec);
}

// A run that fails aborts without its exit handlers, and minimizing an input fails many
// times: folders of processes that are gone are removed on the next start.
void RemoveOrphans(const std::string& base) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    int pid = 0;
    // kill(pid, 0) failing with ESRCH means no such process; a live pid, this process's own, or
    // one refused with EPERM keeps its folder.
    if (std::sscanf(name.c_str(), "scrivo-fuzz-%d-", &pid) == 1 && pid > 0 && kill(pid, 0) != 0 &&
        errno == ESRCH)
      std::filesystem::remove_all(entry.path(), ec);
  }
}

}  // namespace

void Fail(const char* file, int line, const std::string& what) { handler(file, line, what); }

void SetFailHandler(FailHandler h) { handler = h ? h : AbortOnFailure; }

std::string TemporaryFolder(const std::string& base) {
  RemoveOrphans(base);
  std::string pattern = base + "/scrivo-fuzz-" + std::to_string(getpid()) + "-XXXXXX";
  // mkdtemp rewrites the six X's in place, so pattern becomes the real path.
  if (!mkdtemp(pattern.data())) {
    std::perror(("fuzz: cannot make a folder in " + base).c_str());
    std::abort();
  }
  // Registers the exit handler only with the first folder, so RemoveFolders runs once however many
  // folders exist.
  if (folders.empty()) std::atexit(RemoveFolders);
  folders.push_back(pattern);
  return pattern;
}

void UsePrivateRegistry() {
  // A non-empty value is kept as it is; an empty one counts as unset.
  if (const char* set = std::getenv("COMRT_REGISTRY"); set && *set) return;
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = TemporaryFolder(tmp && *tmp ? tmp : "/tmp");
  setenv("COMRT_REGISTRY", (folder + "/registry.db").c_str(), 1);
}

std::string Printable(std::string_view bytes, size_t max) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < max; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // The backslash is escaped too, so that every backslash in the output begins an escape: 0x0a
    // gives \x0a and a backslash gives \x5c.
    if (c >= 0x20 && c < 0x7f && c != '\\')
      out += static_cast<char>(c);
    else
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
  }
  // For example, 300 bytes with max 200 give 200 rendered bytes followed by "...(300 bytes)".
  if (bytes.size() > max) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

std::string Quoted(std::string_view bytes, size_t max) {
  std::string out(1, '"');
  out += Printable(bytes, max);
  out += '"';
  return out;
}

}  // namespace fuzzing
