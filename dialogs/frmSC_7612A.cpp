#include "dialogs/frmSC_7612A.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QObject>
#include <charconv>
#include <cmath>
#include <memory>

#include "capture/modUtilities7612.h"
#include "com/errorinfo.h"
#include "com/out_param.h"
#include "dialogs/frmFindInstrument_2.h"
#include "settings/settings.h"
#include "shared/error_mode.h"
#include "shared/values.h"

namespace {

constexpr char kInstrumentMessage[] =
    "This Add-In supports the 7612A and 7613A for capturing a screen image.";
constexpr char kConnected[] = "Connected";
constexpr char kNotConnected[] = "Not Connected";

// Positions beyond this many twips (about 66000 pixels) cannot be a window's.
constexpr double kPositionLimit = 1e6;

// A stored position: the number the text reads as, blanks around it allowed. A text that
// does not read as a usable number (empty, not numeric, not finite, absurdly large) gives
// the default, so that the next save mends the setting instead of every later dialog
// failing on it.
double ReadPosition(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t");
  if (first == std::string::npos) return frmSC_7612A::kDefaultPosition;
  const char* begin = text.data() + first;
  const char* end = text.data() + last + 1;
  if (*begin == '+') ++begin;  // from_chars takes a minus sign only
  double value = 0;
  auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
  if (error != std::errc() || stop != end || !std::isfinite(value) ||
      std::fabs(value) > kPositionLimit)
    return frmSC_7612A::kDefaultPosition;
  return value;
}

// The decimal text of a position as a single-precision number: "800", "1234.5".
std::string WritePosition(double twips) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(twips),
                                    std::chars_format::fixed);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

// A failure inside a button's handler: the user is told, and the dialog goes on.
void ReportFailure(const std::string& what, HRESULT hr) {
  ui::MsgBox(kAppTitle, what + ": " + DescribeFailure(hr), ui::OKOnly | ui::Critical);
}

// The dialog offers no close of its own: the only close it can answer is Cancel, and a
// close that left `cancel` False would let the capture go on from a window the user
// dismissed, OK disabled or not. So the title bar has no close button and a close asked
// for by the window system is refused; Esc and Cancel are the way out.
class RefuseWindowSystemClose : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && event->spontaneous()) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

frmSC_7612A* gCurrent = nullptr;

}  // namespace

frmSC_7612A::frmSC_7612A() : ui::Form("frmSC_7612A", "Quorell Screen Capture", 8160, 4890) {}

frmSC_7612A::~frmSC_7612A() = default;

HRESULT frmSC_7612A::Initialize() {
  cancel_ = VARIANT_FALSE;
  appName_ = kApplication;

  std::string stored;
  HRESULT hr = settings::GetSetting(appName_, kSection, kAddressKey, &stored);
  if (FAILED(hr)) return hr;

  Window();
  hr = LoadDialogSettings();
  if (FAILED(hr)) return hr;

  if (stored.empty()) {
    SetAddress(kDefaultAddress);
    SelectPage(kSetIoPage);
  } else {
    SetAddress(stored);
    SelectPage(kInstrumentPage);
  }

  std::string model;
  if (CheckInstrumentIdentity(address_, VARIANT_FALSE, model)) {
    ShowConnection(true);
  } else {
    ShowConnection(false);
    SelectPage(kSetIoPage);
  }

  instrumentMessage_ = kInstrumentMessage;
  if (auto* label = qobject_cast<QLabel*>(Control("lblInstrMsg")))
    label->setText(QString::fromUtf8(kInstrumentMessage));
  SetMousePointer(ui::Pointer::Default);
  return S_OK;
}

HRESULT frmSC_7612A::get_cancel(VARIANT_BOOL* value) { return com::ReturnValue(cancel_, value); }

HRESULT frmSC_7612A::put_cancel(VARIANT_BOOL value) {
  cancel_ = value;
  return S_OK;
}

// The settings were read before any key can arrive, and the driver clears the address
// under the name RegistryKey reads back; so the dialog keeps its own name for every
// setting and takes the key without using it.
HRESULT frmSC_7612A::put_RegistryKey(const std::string&) { return S_OK; }

HRESULT frmSC_7612A::get_RegistryKey(std::string* key) { return com::ReturnValue(appName_, key); }

// The driver asks the instrument's identity itself.
HRESULT frmSC_7612A::get_hasInstrumentID(VARIANT_BOOL* value) {
  return com::ReturnValue(VARIANT_TRUE, value);
}

HRESULT frmSC_7612A::get_InstrumentAddress(std::string* address) {
  return com::ReturnValue(address_, address);
}

HRESULT frmSC_7612A::showDialog(VARIANT_BOOL doShow) {
  if (doShow == VARIANT_FALSE) {
    Hide();
    return S_OK;
  }
  // The settings page comes up painted before the modal loop starts. The window system
  // exposes a newly shown window by an event of its own, and a repaint before that paints
  // nothing, so that event is let in first (no input is).
  if (page_ == kSetIoPage) {
    Show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    Refresh();
    Hide();
  }
  ShowModal(nullptr);
  return S_OK;
}

void frmSC_7612A::CreateControls() {
  QTabWidget* SSTab1 = AddTabs("SSTab1", {0, 0, 8165, 4215}, {"Instrument", "Set I/O"});
  QWidget* instrumentPage = SSTab1->widget(kInstrumentPage);
  QWidget* setIoPage = SSTab1->widget(kSetIoPage);

  AddLabel(instrumentPage, "lblInstrMsg", {720, 1080, 5295, 855}, instrumentMessage_);
  AddLabel(instrumentPage, "Label3", {720, 2280, 6855, 975},
           "Click on OK to get the screen image.");
  AddLabel(setIoPage, "Label5", {720, 1200, 1695, 255}, "I/O address:");
  AddLabel(setIoPage, "lblAddress", {720, 1440, 5295, 375}, address_);
  AddLabel(setIoPage, "lblConnected", {3360, 2280, 4575, 615}, connection_,
           ui::Font{kDialogFont, 13.5});
  QPushButton* cmdFindInstrument =
      AddButton(setIoPage, "cmdFindInstrument", {5520, 3480, 2175, 495}, "Find Instrument",
                ui::Role::None, [this] { cmdFindInstrument_Click(); });
  QPushButton* cmdOK = AddButton(nullptr, "cmdOK", {5040, 4320, 1455, 495}, "OK", ui::Role::Default,
                                 [this] { cmdOK_Click(); });
  QPushButton* cmdCancel = AddButton(nullptr, "cmdCancel", {6600, 4320, 1455, 495}, "Cancel",
                                     ui::Role::Cancel, [this] { cmdCancel_Click(); });
  SetFocusOrder({SSTab1, cmdOK, cmdCancel, cmdFindInstrument});

  SSTab1->setCurrentIndex(page_);
  QObject::connect(SSTab1, &QTabWidget::currentChanged, SSTab1, [this](int page) {
    if (page >= 0) page_ = page;
  });
  cmdOK->setEnabled(connected_);

  QWidget* window = Window();
  window->setWindowFlag(Qt::WindowCloseButtonHint, false);
  window->installEventFilter(new RefuseWindowSystemClose(window));
  Move(left_, top_);
}

void frmSC_7612A::OnUnload() {
  left_ = Left();
  top_ = Top();
  HRESULT hr = SaveDialogSettings();
  if (FAILED(hr)) ReportFailure("The dialog's settings cannot be saved", hr);
}

HRESULT frmSC_7612A::LoadDialogSettings() {
  std::string text;
  HRESULT hr =
      settings::GetSetting(appName_, kSection, kLeftKey, &text, WritePosition(kDefaultPosition));
  if (FAILED(hr)) return hr;
  left_ = ReadPosition(text);
  Move(left_, Top());

  hr = settings::GetSetting(appName_, kSection, kTopKey, &text, WritePosition(kDefaultPosition));
  if (FAILED(hr)) return hr;
  top_ = ReadPosition(text);
  Move(Left(), top_);

  hr = settings::GetSetting(appName_, kSection, kAddressKey, &text, kDefaultAddress);
  if (FAILED(hr)) return hr;
  SetAddress(text);
  return S_OK;
}

HRESULT frmSC_7612A::SaveDialogSettings() {
  HRESULT hr = settings::SaveSetting(appName_, kSection, kLeftKey, WritePosition(Left()));
  if (SUCCEEDED(hr)) hr = settings::SaveSetting(appName_, kSection, kTopKey, WritePosition(Top()));
  if (SUCCEEDED(hr)) hr = settings::SaveSetting(appName_, kSection, kAddressKey, address_);
  return hr;
}

void frmSC_7612A::cmdOK_Click() {
  cancel_ = VARIANT_FALSE;
  HRESULT hr = SaveDialogSettings();
  if (FAILED(hr)) ReportFailure("The dialog's settings cannot be saved", hr);
  Hide();
}

// Closing raises the unload, which saves the settings.
void frmSC_7612A::cmdCancel_Click() {
  cancel_ = VARIANT_TRUE;
  Close();
}

void frmSC_7612A::cmdFindInstrument_Click() {
  SharedSession = nullptr;

  frmFindInstrument_2& find = FindInstrumentDialog();
  std::string candidate = address_;
  HRESULT hr = find.ShowFor(this, address_);
  if (FAILED(hr)) {
    // Nothing was found; the current address is checked again, as after a Cancel, so that
    // the connection shown is the true one.
    ReportFailure("Find Instrument", hr);
  } else {
    VARIANT_BOOL cancelled = VARIANT_FALSE;
    find.get_cancel(&cancelled);
    if (cancelled == VARIANT_FALSE) find.get_ioAddress(&candidate);
  }
  find.Close();

  std::string model;
  if (CheckInstrumentIdentity(candidate, VARIANT_TRUE, model)) {
    SetAddress(candidate);
    ShowConnection(true);
    hr = settings::SaveSetting(appName_, kSection, kAddressKey, candidate);
    if (FAILED(hr)) ReportFailure("The I/O address cannot be saved", hr);
  } else {
    ShowConnection(false);
  }
}

void frmSC_7612A::SelectPage(int page) {
  page_ = page;
  if (auto* tabs = qobject_cast<QTabWidget*>(Control("SSTab1"))) tabs->setCurrentIndex(page);
}

void frmSC_7612A::SetAddress(const std::string& address) {
  address_ = address;
  if (auto* label = qobject_cast<QLabel*>(Control("lblAddress")))
    label->setText(QString::fromStdString(address));
}

void frmSC_7612A::ShowConnection(bool connected) {
  connected_ = connected;
  connection_ = connected ? kConnected : kNotConnected;
  if (auto* label = qobject_cast<QLabel*>(Control("lblConnected")))
    label->setText(QString::fromUtf8(connection_));
  if (QWidget* ok = Control("cmdOK")) ok->setEnabled(connected);
}

HRESULT CurrentCaptureDialog(frmSC_7612A** dialog) {
  if (!dialog) return E_POINTER;
  *dialog = nullptr;
  if (!gCurrent) {
    auto made = std::make_unique<frmSC_7612A>();
    HRESULT hr = made->Initialize();
    if (FAILED(hr)) {
      com::ErrorDescription why = com::TakeError(hr);
      made.reset();
      return com::SetError(
          hr, why.description.empty() ? com::Utf8ToUtf16(com::ResultText(hr)) : why.description);
    }
    gCurrent = made.release();
  }
  *dialog = gCurrent;
  return S_OK;
}

void ReleaseCaptureDialog() { delete std::exchange(gCurrent, nullptr); }
