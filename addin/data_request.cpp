// GetDataFromInstrument: one data request, from the capture dialog through the address
// retries and the identity query to the screen capture. The outcome is in `cancel`; the
// call itself always succeeds.
#include <new>
#include <string>

#include "InstrumentIO.h"
#include "add_in.h"
#include "capture/mod7612ABMP.h"
#include "capture/modUtilities7612.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "com/safearray.h"
#include "dialogs/frmSC_7612A.h"
#include "instrument_io/client/session_io.h"
#include "settings/settings.h"
#include "shared/error_mode.h"
#include "shared/values.h"
#include "ui/ui.h"

namespace {

constexpr char kAddressFailure[] = "Not a valid address, Set a valid I/O address or Cancel";
// Retry (the default button) and Cancel, with the stop icon.
constexpr int kAddressFailureStyle =
    static_cast<int>(ui::RetryCancel) | ui::Critical | ui::DefaultButton1;
constexpr char kErrorReport[] = "GetDataFromInstrument Error: ";
// Passes are counted from 0; the last one gives up whatever the user answers.
constexpr int kLastAttempt = 3;

// A request is under way in this process. The capture dialog is process-wide, so a second
// request started from inside the first one (the host's events run while the dialog, a
// message box or the one-time dispatch after the loop are up) would release the dialog the
// first is still using.
bool gRequestRunning = false;

// The dialogs and the session they open live in this module for the rest of the process
// once a request has run; the module must not be unloaded under them.
bool gModulePinned = false;

std::string ElementText(SAFEARRAY* fields, LONG index) {
  BSTR text = nullptr;
  if (FAILED(SafeArrayGetElement(fields, &index, &text))) return {};
  com::BStr owned = com::BStr::Attach(text);
  return owned.Utf8();
}

}  // namespace

HRESULT IScrivo::GetDataFromInstrument() {
  if (gRequestRunning) {
    // Nothing is run for a request made while another one is showing its windows.
    cancel = VARIANT_TRUE;
    return S_OK;
  }
  if (!gModulePinned) {
    ModuleLock(&TavenorModule);
    gModulePinned = true;
  }
  gRequestRunning = true;
  // The host may release its last reference while the request's windows are up.
  AddRef();
  try {
    RunDataRequest();
  } catch (...) {
    // Nothing crosses the component boundary; what was not finished did not produce a
    // bitmap.
    cancel = VARIANT_TRUE;
  }
  gRequestRunning = false;
  Release();
  return S_OK;
}

void IScrivo::RunDataRequest() {
  // The fields of the instrument's identity answer, empty until it is asked.
  com::Variant identity = com::Variant::FromArray(
      VT_BSTR, SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(kIdentityFields)));
  if (!identity->parray) throw std::bad_alloc();
  LONG attempts = 0;
  std::string address;
  com::ComPtr<IInstrumentIO> ioFactory;
  com::ComPtr<InstrumentSession> session;
  ErrorMode errors;
  frmSC_7612A* dialog = nullptr;
  bool reportError = false;
  std::string description;

  try {
    // Set-up. Only a key longer than three characters is handed to the dialog.
    errors.Report();
    if (com::Utf8ToUtf16(RegistryKey).size() > 3) {
      errors.Step(CurrentCaptureDialog(&dialog));
      errors.Step(dialog->put_RegistryKey(RegistryKey));
    }

    // Each pass: the dialog, then a session of the request's own on the dialog's address.
    do {
      errors.Report();
      errors.Step(CurrentCaptureDialog(&dialog));
      errors.Step(dialog->showDialog(showDialog));
      VARIANT_BOOL dialogCancel = VARIANT_FALSE;
      errors.Step(dialog->get_cancel(&dialogCancel));
      cancel = dialogCancel;

      errors.Ignore();
      std::string read;
      if (errors.Step(dialog->get_InstrumentAddress(&read))) address = read;
      com::ComPtr<IInstrumentIO> made;
      if (errors.Step(CoCreateInstance(CLSID_InstrumentIO, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IInstrumentIO, made.PutVoid())))
        ioFactory = made;

      if (cancel == VARIANT_FALSE) {
        if (!ioFactory) {
          errors.Note(E_POINTER, "there is no instrument I/O object to open a session with");
        } else {
          com::ComPtr<InstrumentSession> opened;
          if (errors.Step(ioFactory->OpenSession(com::BStr(address).Get(), opened.Put()))) {
            com::ComPtr<InstrumentSession> asked;
            if (!opened)
              errors.Note(E_NOINTERFACE, "the I/O library opened no session");
            else if (errors.Step(opened.As(IID_InstrumentSession, &asked)))
              session = asked;
          }
        }
        if (errors.Pending()) {
          ui::Answer answer = ui::MsgBox(kAppTitle, kAddressFailure, kAddressFailureStyle);
          if (answer == ui::Cancel || attempts >= kLastAttempt) cancel = VARIANT_TRUE;
          // The stored address failed: the next dialog starts from the default again.
          std::string application;
          if (errors.Step(dialog->get_RegistryKey(&application)))
            errors.Step(settings::SaveSetting(application, frmSC_7612A::kSection,
                                              frmSC_7612A::kAddressKey, ""));
        }
      }
      ++attempts;
    } while (errors.Pending() && cancel != VARIANT_TRUE && attempts <= kLastAttempt);

    // Then the identity query on that session and the capture on the shared one.
    ui::DoEvents();
    if (cancel == VARIANT_FALSE) {
      VARIANT_BOOL hasInstrumentId = VARIANT_FALSE;
      // A dialog that cannot say goes on to the query, which then decides.
      if (!errors.Step(dialog->get_hasInstrumentID(&hasInstrumentId)))
        hasInstrumentId = VARIANT_TRUE;
      if (hasInstrumentId != VARIANT_FALSE) {
        if (!session) {
          errors.Note(E_POINTER, "there is no instrument session to ask for its identity");
        } else {
          errors.Step(session_io::Send(session.Get(), "*idn?"));
          VARIANT fields;
          fields.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
          fields.pparray = &identity->parray;
          errors.Step(session->ReadFormatted(&fields, com::BStr("K").Get()));
        }
        ReportedModel = ElementText(identity->parray, 1);
        if (ReportedModel.empty()) {
          cancel = VARIANT_TRUE;
          reportError = true;
          description = errors.PendingDescription();
        }
      }
      if (!reportError) {
        errors.Step(CaptureScreenImage(SharedSession, BMPfilePath, cancel));
        if (cancel == VARIANT_FALSE) {
          DataType = kPictureDataType;
          ActionType = 1;
        }
      }
    }
  } catch (const StepError& e) {
    // A failure while the dialog was made, handed the key, shown or read. Nothing was
    // captured, so the host is told so rather than left with the last request's outcome.
    cancel = VARIANT_TRUE;
    reportError = true;
    description = e.description;
  }

  // The dialog survives an error report only; the request's own objects go with it.
  if (reportError) {
    std::string text = kErrorReport + description;
    ui::MsgBox(kAppTitle, text, ui::OKOnly);
  } else {
    ReleaseCaptureDialog();
  }
}
