// Loaded by os_test: reports the folder of its own library file.
#include <cstring>

#include "os/os.h"

extern "C" __attribute__((visibility("default"))) const char* ProbeOwnFolder() {
  static std::string folder;
  folder = os::ModuleFolder(reinterpret_cast<const void*>(&ProbeOwnFolder));
  return folder.c_str();
}
