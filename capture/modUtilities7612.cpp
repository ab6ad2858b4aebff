#include "capture/modUtilities7612.h"

#include "com/activation.h"
#include "com/errorinfo.h"
#include "instrument_io/client/session_io.h"
#include "shared/error_mode.h"

com::ComPtr<InstrumentSession> SharedSession;
com::ComPtr<IInstrumentIO> SharedIoFactory;

namespace {

constexpr LONG kIdentityTimeoutMs = 500;
constexpr char kModelFamily[] = "761";

// The family is digits only, so any case of the reply holds it alike.
bool HoldsModelFamily(const std::string& reply) {
  return reply.find(kModelFamily) != std::string::npos;
}

// Step 1: the open session serves when it was opened on exactly this address.
bool CanReuse(ErrorMode& errors, const std::string& address) {
  if (!SharedSession) return false;
  com::BStr opened;
  if (!errors.Step(SharedSession->get_SessionAddress(opened.Put()))) return false;
  return opened.View() == com::Utf8ToUtf16(address);
}

// Step 2: a new InstrumentIO and a session through it. A failed open leaves the session
// held before.
void OpenShared(ErrorMode& errors, const std::string& address) {
  com::ComPtr<IInstrumentIO> factory;
  if (!errors.Step(CoCreateInstance(CLSID_InstrumentIO, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IInstrumentIO, factory.PutVoid())))
    return;
  SharedIoFactory = factory;
  com::ComPtr<InstrumentSession> session;
  if (!errors.Step(SharedIoFactory->OpenSession(com::BStr(address).Get(), session.Put()))) return;
  if (!session) return errors.Note(E_POINTER, "The instrument I/O library gave no session");
  SharedSession = session;
}

}  // namespace

bool CheckInstrumentIdentity(const std::string& Address, VARIANT_BOOL WantErrorText,
                             std::string& ModelNumber, std::string* errorText) {
  auto fail = [&](const char* text) {
    if (WantErrorText && errorText) *errorText = text;
    return false;
  };
  if (WantErrorText && errorText) errorText->clear();

  ErrorMode errors;
  errors.Ignore();
  if (!CanReuse(errors, Address)) {
    errors.Ignore();
    OpenShared(errors, Address);
    if (errors.Pending()) return fail("No connection");
  }

  // The first query under a short time-out, so a silent address answers quickly.
  InstrumentSession* session = SharedSession.Get();
  LONG held = 0;
  bool haveHeld = errors.Step(session->get_TimeoutMs(&held));
  errors.Step(session->put_TimeoutMs(kIdentityTimeoutMs));
  std::string reply;
  errors.Step(session_io::Send(session, "*idn?"));
  errors.Step(session_io::ReadText(session, &reply));
  // Without a value read before, nothing sensible can be put back.
  if (haveHeld) errors.Step(session->put_TimeoutMs(held));
  if (errors.Pending()) return fail("ERR_NoConnection");

  if (!HoldsModelFamily(reply)) {
    SharedIoFactory = nullptr;
    SharedSession = nullptr;
    return fail(" ERR_IncorrectModel");
  }

  // The model field, under the session's own time-out; a failure here leaves it empty.
  std::string fields[kIdentityFields];
  errors.Step(session_io::Send(session, "*idn?"));
  errors.Step(session_io::ReadFields(session, fields));
  ModelNumber = fields[1];
  return true;
}
