/*
 * Holds the control's options and context until Embed makes the widget, then passes each later
 * change on to it. putref_Context takes a context only when it offers both the public and the
 * publishing interface. It keeps the object as given for get_Context, and keeps typed pointers
 * that the widget reads through ControlHost. Embed makes the widget once; later calls only move
 * and resize it.
 */
#include "discovery/control.h"

#include <QApplication>

#include "com/errorinfo.h"
#include "com/out_param.h"

namespace discovery {
namespace {

VARIANT_BOOL Bool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace

// Once Qt has deleted the widget, the QPointer reads null and this delete does nothing.
DiscoveryCtlObject::~DiscoveryCtlObject() {
  // The widget works for this object; it goes with it unless its parent took it first.
  delete widget_.data();
}

// IDispatch resolves to the IQrlDiscoveryCtl base, so automation calls reach the control's own
// dispatch; the null entry ends the table.
const InterfaceEntry* DiscoveryCtlObject::InterfaceTable() {
  static const InterfaceEntry table[] = {
      {&IID_IQrlDiscoveryCtl, InterfaceOffset<DiscoveryCtlObject, IQrlDiscoveryCtl>()},
      {&IID_IDispatch, InterfaceOffset<DiscoveryCtlObject, IQrlDiscoveryCtl>()},
      {&IID_IEmbeddedControl, InterfaceOffset<DiscoveryCtlObject, IEmbeddedControl>()},
      {&IID_ISupportErrorInfo, InterfaceOffset<DiscoveryCtlObject, ISupportErrorInfo>()},
      {nullptr, 0}};
  return table;
}

HRESULT DiscoveryCtlObject::UpdateRegistry(BOOL doRegister) {
  return ModuleUpdateRegistryFromResource(&DiscoveryModule, 103, doRegister);
}

HRESULT DiscoveryCtlObject::get_ConnectButtonsVisible(VARIANT_BOOL* value) {
  return com::ReturnValue(Bool(connectButtons_), value);
}

// Any non-zero value is True, as automation callers pass it.
HRESULT DiscoveryCtlObject::put_ConnectButtonsVisible(VARIANT_BOOL value) {
  connectButtons_ = value != VARIANT_FALSE;
  if (widget_) widget_->SetConnectButtonsVisible(connectButtons_);
  return S_OK;
}

HRESULT DiscoveryCtlObject::get_SupportInstrumentsLabelVisible(VARIANT_BOOL* value) {
  return com::ReturnValue(Bool(supportedLabel_), value);
}

HRESULT DiscoveryCtlObject::put_SupportInstrumentsLabelVisible(VARIANT_BOOL value) {
  supportedLabel_ = value != VARIANT_FALSE;
  if (widget_) widget_->SetSupportedLabelVisible(supportedLabel_);
  return S_OK;
}

HRESULT DiscoveryCtlObject::get_Address(BSTR* value) {
  // Once the widget exists its field is the source, since the user may have typed into it; before
  // that, the last value put is returned.
  return com::ReturnText(widget_ ? widget_->Address() : address_, value);
}

HRESULT DiscoveryCtlObject::put_Address(BSTR value) {
  // A null BSTR reads as empty text; the UTF-16 text is kept as UTF-8.
  address_ = com::Utf16ToUtf8(std::u16string_view(value ? value : u"", SysStringLen(value)));
  if (widget_) widget_->SetAddress(address_);
  return S_OK;
}

HRESULT DiscoveryCtlObject::get_Context(IDispatch** value) {
  return com::ReturnInterface(given_, value);
}

HRESULT DiscoveryCtlObject::putref_Context(IDispatch* value) {
  com::ComPtr<IDiscoveryContext> context;
  com::ComPtr<IDiscoveryContextSession> publish;
  // A null value is let through and clears the context. A context lacking either interface is
  // refused, and nothing held changes.
  if (value && (value->QueryInterface(IID_IDiscoveryContext, context.PutVoid()) != S_OK ||
                value->QueryInterface(IID_IDiscoveryContextSession, publish.PutVoid()) != S_OK))
    return com::SetError(E_INVALIDARG,
                         std::string_view("Context must be a DiscoveryContext of this library "
                                          "(QrlDiscovery.DiscoveryContext)"),
                         kSource);
  given_ = com::ComPtr<IDispatch>(value);
  context_ = std::move(context);
  publish_ = std::move(publish);
  // The widget reads the context through HostContext, so it is told to look again.
  if (widget_) widget_->ContextChanged();
  return S_OK;
}

// The checks come before any widget is made, so a refused call leaves nothing behind. The parent
// must be a QWidget.
HRESULT DiscoveryCtlObject::Embed(void* parent, int left, int top, int width, int height) {
  if (!parent) return E_POINTER;
  if (width < 0 || height < 0)
    return com::SetError(E_INVALIDARG, std::string_view("the control's size cannot be negative"),
                         kSource);
  // A QCoreApplication alone cannot host widgets, so it is refused here.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    return com::SetError(
        E_UNEXPECTED, std::string_view("the control needs the process's Qt application"), kSource);
  auto* into = static_cast<QWidget*>(parent);
  if (!widget_) {
    // A new widget takes the options that were set before it existed.
    widget_ = new DiscoveryWidget(into, this, MakeStandardFinders());
    widget_->SetConnectButtonsVisible(connectButtons_);
    widget_->SetSupportedLabelVisible(supportedLabel_);
    widget_->SetAddress(address_);
  } else if (widget_->parentWidget() != into) {
    widget_->setParent(into);
  }
  widget_->setGeometry(left, top, width, height);
  widget_->FitIntoParent();
  widget_->show();
  return S_OK;
}

// Null until the first successful Embed.
void* DiscoveryCtlObject::Widget() { return static_cast<QWidget*>(widget_.data()); }

HRESULT DiscoveryCtlObject::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IQrlDiscoveryCtl ? S_OK : S_FALSE;
}

}  // namespace discovery
