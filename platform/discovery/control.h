// QrlDiscoveryCtl: the instrument finder control. A dialog sets its options and context
// and embeds its widget (IEmbeddedControl); the widget does the finding and connecting.
#pragma once

#include <QPointer>

#include "com/ptr.h"
#include "discovery/context.h"
#include "discovery/module.h"
#include "discovery/widget.h"
#include "ui/embedded_control.h"

namespace discovery {

class DiscoveryCtlObject : public com::DispatchImpl<IQrlDiscoveryCtl, &DiscoveryCtlTypeInfo>,
                           public IEmbeddedControl,
                           public ISupportErrorInfo,
                           private ControlHost {
 public:
  ~DiscoveryCtlObject();
  static const InterfaceEntry* InterfaceTable();
  static HRESULT UpdateRegistry(BOOL doRegister);

  HRESULT STDMETHODCALLTYPE get_ConnectButtonsVisible(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_ConnectButtonsVisible(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_SupportInstrumentsLabelVisible(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_SupportInstrumentsLabelVisible(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_Context(IDispatch** value) override;
  HRESULT STDMETHODCALLTYPE putref_Context(IDispatch* value) override;
  HRESULT STDMETHODCALLTYPE get_Address(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Address(BSTR value) override;

  HRESULT STDMETHODCALLTYPE Embed(void* parent, int left, int top, int width, int height) override;
  void* STDMETHODCALLTYPE Widget() override;

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

 private:
  IDiscoveryContext* HostContext() override { return context_.Get(); }
  IDiscoveryContextSession* HostContextSession() override { return publish_.Get(); }

  bool connectButtons_ = true;
  bool supportedLabel_ = true;
  std::string address_;           // for the field, until the widget is made
  com::ComPtr<IDispatch> given_;  // the context as it was set, handed back as it was
  com::ComPtr<IDiscoveryContext> context_;
  com::ComPtr<IDiscoveryContextSession> publish_;
  QPointer<DiscoveryWidget> widget_;
};

}  // namespace discovery
