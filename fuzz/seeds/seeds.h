// Seed inputs for every fuzz target, made by code: the fuzz runs start from them and the
// regression tests run them too.
#pragma once

#include <string>
#include <vector>

namespace fuzz_seeds {

struct Seed {
  std::string name;
  std::string bytes;
};

// The targets by the names of their fuzzer programs, without "_fuzz".
const std::vector<std::string>& Targets();
// Empty for an unknown target.
std::vector<Seed> For(const std::string& target);

std::vector<Seed> FramingSeeds();
std::vector<Seed> AddressSeeds();
std::vector<Seed> HislipSeeds();
std::vector<Seed> RpcReplySeeds();
std::vector<Seed> RegistryScriptSeeds();
std::vector<Seed> TypeLibSeeds();
std::vector<Seed> ResourceSeeds();
std::vector<Seed> BmpSeeds();
std::vector<Seed> ImageLoadSeeds();
std::vector<Seed> MdnsSeeds();
std::vector<Seed> PortmapReplySeeds();

// Helpers the seeds and the regression cases share.
struct BmpLayout {
  int width = 5, height = 3;
  int bpp = 8;
  bool topDown = false;
  bool core = false;        // the 12-byte OS/2 header
  bool bitfields = false;   // 16 and 32 bits only
  unsigned colorsUsed = 0;  // 0: all
};
std::string MakeBmp(const BmpLayout& layout);
std::string MakeTypeLib(int variety);  // 0: small, 1: interfaces of every kind, 2: empty

}  // namespace fuzz_seeds
