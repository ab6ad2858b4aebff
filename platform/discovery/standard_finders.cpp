/*
 * Gathers the standard finders in a fixed order: aliases, serial ports, GPIB, then every LAN
 * finder made with the given timeout in milliseconds.
 */
#include "discovery/finder.h"
#include "discovery/lan_finder.h"

namespace discovery {

std::vector<std::unique_ptr<Finder>> MakeStandardFinders(int lanTimeoutMs) {
  std::vector<std::unique_ptr<Finder>> finders;
  finders.push_back(MakeAliasFinder());
  finders.push_back(MakeSerialPortFinder());
  finders.push_back(MakeGpibFinder());
  for (auto& lan : MakeLanFinders({lanTimeoutMs})) finders.push_back(std::move(lan));
  return finders;
}

}  // namespace discovery
