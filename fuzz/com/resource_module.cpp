// A library whose resources are whatever the resource target sets: the reader finds them
// the way it finds any server library's, through the library's exported directory.
#include "com/resource.h"

namespace {
ComResourceDirectory directory{kComResourceDirectoryVersion, 0, nullptr};
}

extern "C" __attribute__((visibility("default"))) const ComResourceDirectory* ComModuleResources() {
  return &directory;
}

extern "C" __attribute__((visibility("default"))) void FuzzSetResources(
    unsigned version, unsigned count, const ComResourceEntry* entries) {
  directory = {version, count, entries};
}
