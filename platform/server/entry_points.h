// What every in-process server library defines around its module state and class table:
// the class-table rows, the load and unload notifications and the four exports.
#pragma once

#include "com/activation.h"
#include "com/module.h"
#include "server/class_factory.h"
#include "server/module.h"
#include "server/object.h"

namespace com::server {

// The class-table row of class T: its registration routine, a class factory cached by the
// module, and objects made by CreateObject (plain, or aggregated under an outer object);
// no categories. The table ends with a row of nulls ({}).
template <class T, ModuleState* Module>
constexpr ClassTableEntry ClassRow(const CLSID* clsid) {
  return {
      clsid,  &T::UpdateRegistry, &ClassFactory<Module>::Create, &CreateObject<T, Module>, nullptr,
      nullptr};
}

}  // namespace com::server

// Defines, once per library and outside any namespace:
// - the load notification, which starts `state` over the class table `classes` with the
//   library's own handle, and the unload notification, which stops it (there are no
//   per-thread notifications on this platform, so there is nothing to switch off);
// - DllCanUnloadNow: S_OK once the module's lock count is 0, which objects, cached class
//   factories in use, LockServer and whatever else the library locks for keep above it;
// - DllGetClassObject from the class table;
// - DllRegisterServer and DllUnregisterServer: every class of the table, and the type
//   library the module carries.
#define SERVER_ENTRY_POINTS(state, classes)                                                \
  namespace {                                                                              \
  __attribute__((constructor)) void ProcessAttach() {                                      \
    ModuleStart(&(state), (classes),                                                       \
                com::ModuleFromAddress(reinterpret_cast<const void*>(&ProcessAttach)));    \
  }                                                                                        \
  __attribute__((destructor)) void ProcessDetach() { ModuleStop(&(state)); }               \
  }                                                                                        \
  STDAPI DllCanUnloadNow() { return (state).lockCount.load() == 0 ? S_OK : S_FALSE; }      \
  STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {                      \
    return ModuleGetClassObject(&(state), clsid, riid, ppv);                               \
  }                                                                                        \
  STDAPI DllRegisterServer() { return ModuleRegisterServer(&(state), TRUE, nullptr); }     \
  STDAPI DllUnregisterServer() { return ModuleUnregisterServer(&(state), TRUE, nullptr); } \
  static_assert(true, "a semicolon after the macro")
