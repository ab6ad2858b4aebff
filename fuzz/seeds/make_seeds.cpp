// Writes the seed corpus of one fuzz target into a folder (no seed is kept in the tree).
//   fuzz_seeds TARGET FOLDER
#include <cstdio>
#include <string>

#include "seeds.h"
#include "support/files.h"

int main(int argc, char** argv) {
  if (argc != 3 || fuzz_seeds::For(argv[1]).empty()) {
    std::fprintf(stderr, "usage: fuzz_seeds TARGET FOLDER; targets:");
    for (const auto& t : fuzz_seeds::Targets()) std::fprintf(stderr, " %s", t.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  for (const auto& seed : fuzz_seeds::For(argv[1]))
    if (!testsupport::WriteFile(std::string(argv[2]) + "/seed-" + seed.name, seed.bytes)) {
      std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", seed.name.c_str());
      return 1;
    }
  return 0;
}
