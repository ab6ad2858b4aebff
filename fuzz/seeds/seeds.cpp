/*
 * Maps each fuzz target name to its seed generator. Targets lists the names in a fixed order, and
 * For matches a name by plain string comparison. Every listed name has a branch in For; any other
 * name gets an empty list.
 */
#include "seeds.h"

namespace fuzz_seeds {

const std::vector<std::string>& Targets() {
  // Built once, on the first call, and kept for the whole process, so callers may hold on to the
  // returned reference.
  static const std::vector<std::string> targets = {
      "framing",  "address", "rpc_reply",    "hislip", "registry_script", "typelib",
      "resource", "bmp",     "imaging_load", "mdns",   "portmap_reply"};
  return targets;
}

std::vector<Seed> For(const std::string& target) {
  if (target == "framing") return FramingSeeds();
  if (target == "address") return AddressSeeds();
  if (target == "hislip") return HislipSeeds();
  if (target == "rpc_reply") return RpcReplySeeds();
  if (target == "registry_script") return RegistryScriptSeeds();
  if (target == "typelib") return TypeLibSeeds();
  if (target == "resource") return ResourceSeeds();
  if (target == "bmp") return BmpSeeds();
  if (target == "imaging_load") return ImageLoadSeeds();
  if (target == "mdns") return MdnsSeeds();
  if (target == "portmap_reply") return PortmapReplySeeds();
  return {};
}

}  // namespace fuzz_seeds
