// The main of every test program. Tests broadcast, multicast and bind port 111, and none of
// it may reach the machine's own networks, so each program moves into a network namespace
// of its own with only loopback up before any test runs (whether the machine's namespace is
// the one it was started in cannot always be told: another user's /proc/1 is closed). The
// programs a test starts (the simulator, Xvfb) go along; tests that need a LAN build
// namespaces of their own from there.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/network_seal.h"

int main(int argc, char** argv) {
  if (std::string why = testsupport::SealFromTheMachinesNetworks(); !why.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
