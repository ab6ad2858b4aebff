// The component server: module state, class table, load and unload, the four exports.
#include "com/activation.h"
#include "discovery/context.h"
#include "discovery/control.h"
#include "discovery/serial_settings.h"
#include "server/class_factory.h"
#include "server/object.h"

namespace discovery {

ModuleState DiscoveryModule;
constinit TypeInfo DiscoveryContextTypeInfo = TypeInfo::FromModuleResource(&IID_IDiscoveryContext);
constinit TypeInfo SerialSettingsTypeInfo = TypeInfo::FromModuleResource(&IID_ISerialSettings);
constinit TypeInfo DiscoveryCtlTypeInfo = TypeInfo::FromModuleResource(&IID_IQrlDiscoveryCtl);

namespace {

template <class T>
constexpr ClassTableEntry Row(const CLSID* clsid) {
  return {clsid,
          &T::UpdateRegistry,
          &com::server::ClassFactory<&DiscoveryModule>::Create,
          &com::server::CreateObject<T, &DiscoveryModule>,
          nullptr,
          nullptr};
}

ClassTableEntry classes[] = {
    Row<DiscoveryContextObject>(&CLSID_DiscoveryContext),
    Row<SerialSettingsObject>(&CLSID_SerialSettings),
    Row<DiscoveryCtlObject>(&CLSID_QrlDiscoveryCtl),
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

__attribute__((constructor)) void ProcessAttach() {
  ModuleStart(&DiscoveryModule, classes,
              com::ModuleFromAddress(reinterpret_cast<const void*>(&ProcessAttach)));
}

__attribute__((destructor)) void ProcessDetach() { ModuleStop(&DiscoveryModule); }

}  // namespace

}  // namespace discovery

using discovery::DiscoveryModule;

// Objects and live widgets both hold the lock count (a widget runs this library's code for
// as long as its parent keeps it), so the library is never unloaded under either.
STDAPI DllCanUnloadNow() { return DiscoveryModule.lockCount.load() == 0 ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return ModuleGetClassObject(&DiscoveryModule, clsid, riid, ppv);
}

STDAPI DllRegisterServer() { return ModuleRegisterServer(&DiscoveryModule, TRUE, nullptr); }

STDAPI DllUnregisterServer() { return ModuleUnregisterServer(&DiscoveryModule, TRUE, nullptr); }
