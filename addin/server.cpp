// The component server: module state, class table, load and unload, the four exports.
#include "add_in.h"
#include "com/activation.h"
#include "server/class_factory.h"
#include "server/object.h"

ModuleState TavenorModule;
// From the module's own resource, so that dispatch works whether or not the type library
// is registered.
constinit com::server::TypeInfoHolder<& TavenorModule> ScrivoTypeInfo =
    com::server::TypeInfoHolder<&TavenorModule>::FromModuleResource(&IID__IScrivo);

namespace {

ClassTableEntry classes[] = {
    {&CLSID_IScrivo, &IScrivo::UpdateRegistry, &com::server::ClassFactory<&TavenorModule>::Create,
     &com::server::CreateObject<IScrivo, &TavenorModule>, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

__attribute__((constructor)) void ProcessAttach() {
  ModuleStart(&TavenorModule, classes,
              com::ModuleFromAddress(reinterpret_cast<const void*>(&ProcessAttach)));
}

__attribute__((destructor)) void ProcessDetach() { ModuleStop(&TavenorModule); }

}  // namespace

STDAPI DllCanUnloadNow() { return TavenorModule.lockCount.load() == 0 ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return ModuleGetClassObject(&TavenorModule, clsid, riid, ppv);
}

STDAPI DllRegisterServer() { return ModuleRegisterServer(&TavenorModule, TRUE, nullptr); }

STDAPI DllUnregisterServer() { return ModuleUnregisterServer(&TavenorModule, TRUE, nullptr); }
