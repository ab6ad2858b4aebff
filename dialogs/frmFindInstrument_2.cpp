#include "dialogs/frmFindInstrument_2.h"

#include "capture/modUtilities7612.h"
#include "com/activation.h"
#include "com/collection.h"
#include "com/errorinfo.h"
#include "com/out_param.h"
#include "dialogs/dispatch_call.h"
#include "os/os.h"
#include "shared/error_mode.h"
#include "shared/values.h"
#include "ui/embedded_control.h"

namespace {

// The control's rectangle in twips. Its design-time extent, 14420 x 6773 hundredths of a
// millimetre, is the same size to within a few twips.
constexpr ui::Twips kControlRect{10, 0, 8175, 3845};
constexpr DWORD kSetupPauseMs = 500;

// All parts of `text` between blanks, empty ones included, as a split at " " gives them.
std::vector<std::string> SplitAtBlank(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t blank = text.find(' ', start);
    parts.emplace_back(text.substr(start, blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return parts;
}

// A failure of the dialog's own making, with error information like a component's.
HRESULT Failure(HRESULT hr, const std::string& description) {
  return com::SetError(hr, description);
}

}  // namespace

frmFindInstrument_2::frmFindInstrument_2()
    : ui::Form("frmFindInstrument_2", "Find Instrument", 8115, 4425) {}

frmFindInstrument_2::~frmFindInstrument_2() = default;

HRESULT frmFindInstrument_2::get_cancel(VARIANT_BOOL* value) {
  return com::ReturnValue(cancel, value);
}

HRESULT frmFindInstrument_2::get_ioAddress(std::string* address) {
  return com::ReturnValue(ioAddress, address);
}

HRESULT frmFindInstrument_2::ShowFor(ui::Form* owner, const std::string& currentAddress) {
  startAddress_ = currentAddress;
  Window();  // loads: the controls, then the discovery setup
  if (!QrlDiscoveryCtl1) {
    HRESULT hr = controlResult_;
    std::string why = controlError_;
    Close();
    return Failure(hr,
                   std::string("The instrument discovery control cannot be created: ").append(why));
  }
  ShowModal(owner);
  return S_OK;
}

void frmFindInstrument_2::CreateControls() {
  QrlDiscoveryCtl1 = nullptr;
  controlResult_ = S_OK;
  controlError_.clear();

  // The discovery control, with its design-time settings.
  QWidget* controlWidget = nullptr;
  {
    com::ComPtr<IQrlDiscoveryCtl> control;
    com::ComPtr<IEmbeddedControl> embedded;
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"QrlDiscovery.QrlDiscoveryCtl", &clsid);
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQrlDiscoveryCtl,
                            control.PutVoid());
    if (SUCCEEDED(hr)) hr = control.As(IID_IEmbeddedControl, &embedded);
    if (SUCCEEDED(hr)) hr = control->put_ConnectButtonsVisible(VARIANT_TRUE);
    if (SUCCEEDED(hr)) hr = control->put_SupportInstrumentsLabelVisible(VARIANT_FALSE);
    // The field starts with the address in use, not with whatever the search lists first.
    if (SUCCEEDED(hr)) hr = control->put_Address(com::BStr(startAddress_).Get());
    if (SUCCEEDED(hr))
      hr = embedded->Embed(Window(), ui::ToPixelsX(kControlRect.left),
                           ui::ToPixelsY(kControlRect.top), ui::ToPixelsX(kControlRect.width),
                           ui::ToPixelsY(kControlRect.height));
    if (SUCCEEDED(hr)) {
      controlWidget = static_cast<QWidget*>(embedded->Widget());
      if (!controlWidget) hr = Failure(E_UNEXPECTED, "The discovery control made no window");
    }
    if (FAILED(hr)) {
      controlResult_ = hr;
      controlError_ = DescribeFailure(hr);
    } else {
      Place(nullptr, controlWidget, "QrlDiscoveryCtl1", kControlRect);
      QrlDiscoveryCtl1 = control;
    }
  }

  QPushButton* cmdOK = AddButton(nullptr, "cmdOK", {5040, 3840, 1455, 495}, "Close",
                                 ui::Role::Default, [this] { cmdOK_Click(); });
  QPushButton* cmdCancel = AddButton(nullptr, "cmdCancel", {6600, 3840, 1455, 495}, "Cancel",
                                     ui::Role::Cancel, [this] { cmdCancel_Click(); });
  if (controlWidget)
    SetFocusOrder({controlWidget, cmdCancel, cmdOK});
  else
    SetFocusOrder({cmdCancel, cmdOK});
}

void frmFindInstrument_2::OnLoad() {
  cancel = VARIANT_FALSE;
  SetupDiscovery();
}

// The window's end, whichever way: the control goes with it, and so does any context the
// dialog still holds, so that nothing of the discovery library outlives its window. A
// close while the window is shown comes from the title bar, which cancels as Cancel does.
void frmFindInstrument_2::OnUnload() {
  if (Visible()) cancel = VARIANT_TRUE;
  context_ = nullptr;
  QrlDiscoveryCtl1 = nullptr;
}

void frmFindInstrument_2::Pause(DWORD milliseconds) { Sleep(milliseconds); }

// Prepares the context that tells the control what to look for and hands it over. Any
// failure ends the setup quietly: the dialog stays usable for Cancel.
void frmFindInstrument_2::SetupDiscovery() {
  ErrorMode mode;
  try {
    mode.Report();
    SharedSession = nullptr;
    context_ = nullptr;

    ModelList = SplitAtBlank(kSupportedModels);

    mode.Step(CoCreateInstance(CLSID_DiscoveryContext, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IDiscoveryContext, context_.PutVoid()));
    mode.Step(context_->put_InstrumentClass(com::BStr("Analyzer").Get()));

    com::ComPtr<IDispatch> models;
    mode.Step(com::CreateCollection(models.Put()));
    mode.Step(context_->putref_SupportedModels(models.Get()));
    for (const std::string& model : ModelList) {
      com::ComPtr<IDispatch> supported;
      mode.Step(context_->get_SupportedModels(supported.Put()));
      mode.Step(
          dialogs::CollectionAdd(supported.Get(), *com::Variant::FromText(model).Get(), model));
    }

    if (!QrlDiscoveryCtl1) mode.Step(Failure(E_POINTER, "There is no discovery control"));
    mode.Step(QrlDiscoveryCtl1->put_ConnectButtonsVisible(VARIANT_TRUE));
    mode.Step(QrlDiscoveryCtl1->put_SupportInstrumentsLabelVisible(VARIANT_TRUE));

    com::ComPtr<IDispatch> interfaces;
    mode.Step(com::CreateCollection(interfaces.Put()));
    mode.Step(context_->putref_InterfaceSettings(interfaces.Get()));

    com::ComPtr<ISerialSettings> serial;
    mode.Step(CoCreateInstance(CLSID_SerialSettings, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ISerialSettings, serial.PutVoid()));
    mode.Step(serial->put_BaudRate(9600));
    mode.Step(serial->put_DataBits(8));
    mode.Step(serial->put_Parity(4));
    mode.Step(serial->put_StopBits(1));

    com::ComPtr<IDispatch> settings;
    mode.Step(context_->get_InterfaceSettings(settings.Put()));
    com::Variant item;
    item->vt = VT_DISPATCH;
    item->pdispVal = serial.Get();
    serial->AddRef();
    mode.Step(dialogs::CollectionAdd(settings.Get(), *item.Get(), "RS232"));

    SetMousePointer(ui::Pointer::Wait);
    Pause(kSetupPauseMs);
    mode.Step(QrlDiscoveryCtl1->putref_Context(context_.Get()));
    SetMousePointer(ui::Pointer::Default);

    context_ = nullptr;
  } catch (const StepError&) {
    SetMousePointer(ui::Pointer::Default);
    context_ = nullptr;
  }
}

// Close: takes the session the user connected and its address. Every step runs with
// failures ignored; only a readable context without a session keeps the dialog open.
void frmFindInstrument_2::cmdOK_Click() {
  ErrorMode mode;
  mode.Ignore();

  com::ComPtr<IDispatch> current;
  if (mode.Step(QrlDiscoveryCtl1 ? QrlDiscoveryCtl1->get_Context(current.Put())
                                 : Failure(E_POINTER, "There is no discovery control"))) {
    if (!current)
      context_ = nullptr;
    else
      mode.Step(current.As(IID_IDiscoveryContext, &context_));
  }

  bool nothingConnected = false;
  if (context_) {
    com::ComPtr<IDispatch> connected;
    if (mode.Step(context_->get_ConnectedSession(connected.Put()))) nothingConnected = !connected;
  }
  if (nothingConnected) {
    ui::MsgBox(kAppTitle, "No connection established, click on Cancel, Connect or set the I/O",
               ui::OKOnly | ui::Critical);
    return;
  }

  com::ComPtr<InstrumentSession> session;
  if (context_) {
    com::ComPtr<IDispatch> connected;
    if (mode.Step(context_->get_ConnectedSession(connected.Put())) && connected)
      mode.Step(connected.As(IID_InstrumentSession, &session));
  }
  if (session) {
    com::BStr address;
    if (mode.Step(session->get_SessionAddress(address.Put()))) ioAddress = address.Utf8();
  }
  session = nullptr;
  context_ = nullptr;
  Hide();
}

void frmFindInstrument_2::cmdCancel_Click() {
  cancel = VARIANT_TRUE;
  Hide();
}

frmFindInstrument_2& FindInstrumentDialog() {
  static frmFindInstrument_2 dialog;
  return dialog;
}
