// A private registry holding the given in-process servers, registered by regsvr as an
// installation would, and COM initialised on this thread, for the object's life. COM is
// uninitialised before the registry goes.
#pragma once

#include <string>
#include <vector>

#include "com/activation.h"
#include "support/private_registry.h"
#include "support/regsvr.h"

namespace testsupport {

class RegisteredServers {
 public:
  explicit RegisteredServers(const std::vector<std::string>& libraries = {})
      : error_(RegisterServers(libraries)) {
    CoInitialize(nullptr);
  }
  ~RegisteredServers() { CoUninitialize(); }
  RegisteredServers(const RegisteredServers&) = delete;
  RegisteredServers& operator=(const RegisteredServers&) = delete;

  // Empty when every library was registered, else what regsvr said of the one that failed.
  const std::string& error() const { return error_; }
  const PrivateRegistry& registry() const { return registry_; }

 private:
  PrivateRegistry registry_;  // made first: the registrations go into it
  std::string error_;
};

}  // namespace testsupport
