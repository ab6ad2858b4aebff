// Moves the calling process (and what it starts from then on) into a network namespace of
// its own with only loopback up, so that nothing it broadcasts or multicasts reaches the
// machine's own networks. Needs root (or a user namespace of one's own). Call it while the
// process has one thread.
#pragma once

#include <string>

namespace testsupport {

// Empty on success, else why it could not.
std::string SealFromTheMachinesNetworks();

}  // namespace testsupport
