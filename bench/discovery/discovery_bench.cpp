// discovery_bench [TIMEOUT_MS]: a whole LAN search (VXI-11 broadcast and mDNS, each route
// asked "*idn?") on a namespace LAN of N simulators, N = 1, 10 and 50, against lxi discover
// on the same LAN in the same run. Prints, for each N, the instruments each found with the
// time it took, and our time over the search's own time-out. Needs root (namespaces); run
// it under unshare --net, never on a network that is not yours.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "com/activation.h"
#include "discovery/lan_finder.h"
#include "discovery/route_list.h"
#include "discovery/search.h"
#include "support/namespace_lan.h"
#include "support/network_seal.h"
#include "support/private_registry.h"
#include "support/regsvr.h"
#include "support/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::NamespaceLan;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Our search from host 0: instruments found with their identity, and the time.
int OurSearch(const NamespaceLan& lan, int timeoutMs, double* seconds) {
  NamespaceLan::Inside inside(lan, 0);
  discovery::Search search(discovery::MakeLanFinders({timeoutMs}));
  auto began = Clock::now();
  std::vector<discovery::Route> routes = discovery::SearchToTheEnd(search);
  *seconds = Seconds(began);
  int identified = 0;
  for (const auto& r : routes) identified += !r.identity.empty();
  return identified;
}

// lxi discover from host 0 with its own time-out in whole seconds: the simulators it named.
int LxiDiscover(const NamespaceLan& lan, int timeoutMs, double* seconds) {
  auto began = Clock::now();
  auto lxi = lan.Start(0, "/usr/bin/lxi",
                       {"discover", "-t", std::to_string(std::max(1, timeoutMs / 1000))},
                       testsupport::Pipes{.output = true, .mergeErrors = true});
  std::string out;
  lxi->ReadLines([](const std::string&) { return false; }, 120000, &out);
  lxi->ExitCode();
  *seconds = Seconds(began);
  int named = 0;
  for (int host = 1; host < lan.Hosts(); ++host)
    named += out.find(lan.Address(host) + "\n") != std::string::npos ||
             out.find(lan.Address(host) + " ") != std::string::npos;
  return named;
}

}  // namespace

int main(int argc, char** argv) {
  int timeoutMs = argc > 1 ? std::atoi(argv[1]) : 1000;
  // Our search runs in this process: it must not reach the machine's own networks.
  if (std::string why = testsupport::SealFromTheMachinesNetworks(); !why.empty()) {
    std::fprintf(stderr, "discovery_bench: %s\n", why.c_str());
    return 1;
  }
  std::string why;
  if (!NamespaceLan::Available(&why)) {
    std::fprintf(stderr, "discovery_bench: %s\n", why.c_str());
    return 1;
  }
  testsupport::PrivateRegistry registry;
  if (std::string failed = testsupport::RegisterServers({SCRIVO_LIB_DIR "/libInstrumentIO.so"});
      !failed.empty()) {
    std::fprintf(stderr, "discovery_bench: %s\n", failed.c_str());
    return 1;
  }
  CoInitialize(nullptr);
  std::printf("search time-out %d ms\n%4s  %-24s  %-24s  %s\n", timeoutMs, "N", "ours (found, s)",
              "lxi discover (found, s)", "ours over time-out");
  for (int n : {1, 10, 50}) {
    NamespaceLan lan(n + 1);
    std::vector<std::unique_ptr<testsupport::Process>> sims;
    for (int host = 1; host <= n; ++host) {
      sims.push_back(lan.Start(host, testsupport::SimProcess::Program(),
                               {"--bind", lan.Address(host), "--vxi11", "0"},
                               testsupport::Pipes{.input = true, .output = true}));
      sims.back()->ReadLines([](const std::string& l) { return l.rfind("vxi11 ", 0) == 0; }, 10000);
    }
    double ours = 0, theirs = 0;
    int found = OurSearch(lan, timeoutMs, &ours);
    int named = LxiDiscover(lan, timeoutMs, &theirs);
    std::printf("%4d  %3d of %-3d %8.3f s     %3d of %-3d %8.3f s     %+.3f s\n", n, found, n, ours,
                named, n, theirs, ours - timeoutMs / 1000.0);
    std::fflush(stdout);
  }
  CoUninitialize();
  return 0;
}
