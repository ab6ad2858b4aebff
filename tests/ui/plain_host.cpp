// A plain C++ program, without Qt: loads a component library that shows message boxes and
// a window, unloads it, and does it again; with --stay it leaves the component loaded
// (its window too) for the process's exit to end.
//   ui_plain_host COMPONENT.so [--stay]
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>

namespace {

int CountQt(dl_phdr_info* info, size_t, void* count) {
  if (info->dlpi_name && std::strstr(info->dlpi_name, "libQt6")) ++*static_cast<int*>(count);
  return 0;
}

int QtLibraries() {
  int count = 0;
  dl_iterate_phdr(CountQt, &count);
  return count;
}

bool Loaded(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (argc == 3 && std::strcmp(argv[2], "--stay") == 0) {
    void* component = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto box = reinterpret_cast<int (*)(const char*, int, int)>(dlsym(component, "ProbeBox"));
    auto form = reinterpret_cast<int (*)()>(dlsym(component, "ProbeForm"));
    if (!box || !form) return 1;
    std::printf("box %d form %d\n", box("stay", 0, -1), form());
    std::fflush(stdout);
    return 0;
  }
  std::printf("qt before %d\n", QtLibraries());
  for (int round = 1; round <= 2; ++round) {
    void* component = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!component) {
      std::fprintf(stderr, "%s\n", dlerror());
      return 1;
    }
    auto box = reinterpret_cast<int (*)(const char*, int, int)>(dlsym(component, "ProbeBox"));
    auto form = reinterpret_cast<int (*)()>(dlsym(component, "ProbeForm"));
    if (!box || !form) return 1;
    if (round == 1) {
      std::printf("batch %d\n", box("first", 5 | 256, -1));  // Retry/Cancel, default Cancel
      std::printf("responder %d\n", box("second", 5, 4));    // Retry
      std::printf("form %d\n", form());
    } else {
      std::printf("again %d\n", box("third", 1, 0));  // OK/Cancel, closed
    }
    dlclose(component);
    std::printf("unloaded component %d toolkit %d\n", !Loaded(argv[1]), !Loaded("libscrivoui.so"));
  }
  std::fflush(stdout);
  return 0;
}
