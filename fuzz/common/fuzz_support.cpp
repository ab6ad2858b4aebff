#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzzing {
namespace {

void AbortOnFailure(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what.c_str());
  std::abort();
}

FailHandler handler = AbortOnFailure;
std::string registryFolder;

void RemoveRegistryFolder() {
  std::error_code ec;
  if (!registryFolder.empty()) std::filesystem::remove_all(registryFolder, ec);
}

}  // namespace

void Fail(const char* file, int line, const std::string& what) { handler(file, line, what); }

void SetFailHandler(FailHandler h) { handler = h ? h : AbortOnFailure; }

void UsePrivateRegistry() {
  if (const char* set = std::getenv("COMRT_REGISTRY"); set && *set) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/scrivo-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("fuzz: cannot make a folder for the private registry");
    std::abort();
  }
  registryFolder = pattern;
  setenv("COMRT_REGISTRY", (registryFolder + "/registry.db").c_str(), 1);
  std::atexit(RemoveRegistryFolder);
}

std::string Printable(std::string_view bytes, size_t max) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < max; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\')
      out += static_cast<char>(c);
    else
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
  }
  if (bytes.size() > max) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace fuzzing
