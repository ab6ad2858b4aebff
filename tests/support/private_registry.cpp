/*
 * Builds the folder, then the registry path inside it, then sets the variable to that path.
 */
#include "support/private_registry.h"

namespace testsupport {

PrivateRegistry::PrivateRegistry()
    : file_(dir_.File("registry.db")), variable_("COMRT_REGISTRY", file_) {}

}  // namespace testsupport
