#include "discovery/context.h"

#include "com/collection.h"
#include "com/out_param.h"

namespace discovery {
const InterfaceEntry* DiscoveryContextObject::InterfaceTable() {
  static const InterfaceEntry table[] = {
      {&IID_IDiscoveryContext, InterfaceOffset<DiscoveryContextObject, IDiscoveryContext>()},
      {&IID_IDispatch, InterfaceOffset<DiscoveryContextObject, IDiscoveryContext>()},
      {&IID_IDiscoveryContextSession,
       InterfaceOffset<DiscoveryContextObject, IDiscoveryContextSession>()},
      {&IID_ISupportErrorInfo, InterfaceOffset<DiscoveryContextObject, ISupportErrorInfo>()},
      {nullptr, 0}};
  return table;
}

HRESULT DiscoveryContextObject::UpdateRegistry(BOOL doRegister) {
  return ModuleUpdateRegistryFromResource(&DiscoveryModule, 101, doRegister);
}

HRESULT DiscoveryContextObject::FinalConstruct() {
  HRESULT hr = com::CreateCollection(supportedModels_.Put());
  if (SUCCEEDED(hr)) hr = com::CreateCollection(interfaceSettings_.Put());
  return hr;
}

HRESULT DiscoveryContextObject::get_InstrumentClass(BSTR* value) {
  return com::ReturnText(instrumentClass_, value);
}

HRESULT DiscoveryContextObject::put_InstrumentClass(BSTR value) {
  instrumentClass_ = com::BStr(std::u16string_view(value ? value : u"", SysStringLen(value)));
  return S_OK;
}

// The collections are kept as given, so that reading one back returns the very object
// that was set and items added to it reach the context.
HRESULT DiscoveryContextObject::get_SupportedModels(IDispatch** value) {
  return com::ReturnInterface(supportedModels_, value);
}

HRESULT DiscoveryContextObject::putref_SupportedModels(IDispatch* value) {
  supportedModels_ = com::ComPtr<IDispatch>(value);
  return S_OK;
}

HRESULT DiscoveryContextObject::get_InterfaceSettings(IDispatch** value) {
  return com::ReturnInterface(interfaceSettings_, value);
}

HRESULT DiscoveryContextObject::putref_InterfaceSettings(IDispatch* value) {
  interfaceSettings_ = com::ComPtr<IDispatch>(value);
  return S_OK;
}

HRESULT DiscoveryContextObject::get_ConnectedSession(IDispatch** value) {
  return com::ReturnInterface(connectedSession_, value);
}

HRESULT DiscoveryContextObject::SetConnectedSession(IDispatch* session) {
  // The old session is released after the new one is in place: its release may close a
  // link, which must not find the context half changed.
  com::ComPtr<IDispatch> old = std::move(connectedSession_);
  connectedSession_ = com::ComPtr<IDispatch>(session);
  return S_OK;
}

HRESULT DiscoveryContextObject::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IDiscoveryContext ? S_OK : S_FALSE;
}

}  // namespace discovery
