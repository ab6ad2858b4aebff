// Registering in-process server libraries with regsvr, as an installation would, into the
// registry that COMRT_REGISTRY names (a PrivateRegistry's in a test).
#pragma once

#include <string>
#include <vector>

#include "support/run.h"

namespace testsupport {

// regsvr on the library, or with unregister `regsvr -u`; its output and errors together.
RunResult Regsvr(const std::string& library, bool unregister = false);

// Registers each library in turn, stopping at the first that fails: empty text when all
// were registered, else that library's path and what regsvr said.
std::string RegisterServers(const std::vector<std::string>& libraries);

}  // namespace testsupport
