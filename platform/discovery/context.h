// DiscoveryContext: what the control looks for (instrument class, accepted models,
// interface settings) and the session the user connected in it.
#pragma once

#include "com/ptr.h"
#include "discovery/module.h"

namespace discovery {

// How the control publishes and drops the connected session; not part of the type library,
// since only the control of this library may set it.
inline constexpr IID IID_IDiscoveryContextSession =
    com::Guid("{FEEE277A-717B-4395-84B3-B2E907495CD2}");
struct IDiscoveryContextSession : IUnknown {
  // Null drops the session.
  virtual HRESULT STDMETHODCALLTYPE SetConnectedSession(IDispatch* session) = 0;
};

class DiscoveryContextObject
    : public com::DispatchImpl<IDiscoveryContext, &DiscoveryContextTypeInfo>,
      public IDiscoveryContextSession,
      public ISupportErrorInfo {
 public:
  static const InterfaceEntry* InterfaceTable();
  static HRESULT UpdateRegistry(BOOL doRegister);
  // A fresh context holds two empty collections, so that items can be added at once.
  HRESULT FinalConstruct();

  HRESULT STDMETHODCALLTYPE get_InstrumentClass(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_InstrumentClass(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_SupportedModels(IDispatch** value) override;
  HRESULT STDMETHODCALLTYPE putref_SupportedModels(IDispatch* value) override;
  HRESULT STDMETHODCALLTYPE get_InterfaceSettings(IDispatch** value) override;
  HRESULT STDMETHODCALLTYPE putref_InterfaceSettings(IDispatch* value) override;
  HRESULT STDMETHODCALLTYPE get_ConnectedSession(IDispatch** value) override;
  HRESULT STDMETHODCALLTYPE SetConnectedSession(IDispatch* session) override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

 private:
  com::BStr instrumentClass_;
  com::ComPtr<IDispatch> supportedModels_;
  com::ComPtr<IDispatch> interfaceSettings_;
  com::ComPtr<IDispatch> connectedSession_;
};

}  // namespace discovery
