// This library's module state and the type information its dual interfaces dispatch
// through, from the type library it carries (TYPELIB 1).
#pragma once

#include "QrlDiscovery.h"
#include "server/dispatch.h"
#include "server/module.h"

namespace discovery {

extern ModuleState DiscoveryModule;
using TypeInfo = com::server::TypeInfoHolder<&DiscoveryModule>;
extern TypeInfo DiscoveryContextTypeInfo;
extern TypeInfo SerialSettingsTypeInfo;
extern TypeInfo DiscoveryCtlTypeInfo;

inline constexpr std::string_view kSource = "QrlDiscovery";

}  // namespace discovery
