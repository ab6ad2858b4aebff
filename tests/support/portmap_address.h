// A loopback address of the test's own for a simulator's portmapper: port 111 is bound only
// on 127.0.0.x (x > 1), never on the machine's own addresses.
#pragma once

#include <optional>
#include <string>

namespace testsupport {

// An address 127.0.0.x whose port 111 is free for TCP and UDP just now, or nothing with
// the reason in *why (port 111 cannot be bound here, as outside a network namespace of the
// test's own whose machine runs rpcbind).
std::optional<std::string> FreePortmapAddress(std::string* why);

// A loopback address 127.0.0.x where nothing listens on port 111.
std::string AddressWithoutPortmapper();

}  // namespace testsupport
