/*
 * Reads what a discovery context asks for and tries one address against it. ReadContext fills a
 * ContextView from the context's automation objects: the instrument class, the supported model
 * names from any collection with Count and Item, and an RS-232 frame when the interface settings
 * hold one. Connect then opens a session through the instrument I/O library, using that frame if
 * present. It asks "*idn?" under a short timeout and accepts the instrument only if the answer
 * names a supported model. Failures become text: ReadContext reports in why, and Connect reports
 * in the outcome's message.
 */
#include "discovery/connector.h"

#include "com/activation.h"
#include "com/collection.h"
#include "com/errorinfo.h"
#include "discovery/identity.h"
#include "discovery/serial_settings.h"
#include "instrument_io/client/session_io.h"

namespace discovery {
namespace {

// The code and readable text of one failed Call; the description stays empty on success.
struct CallError {
  HRESULT hr = S_OK;
  std::string description;
};

// The thread's error information for a failed call, as text ("" when there is none).
std::string ErrorText(HRESULT hr) {
  com::ErrorDescription e = com::TakeError(hr);
  std::string text = com::Utf16ToUtf8(e.description);
  // An empty description falls back to the generic text for the code.
  return text.empty() ? com::ResultText(hr) : text;
}

// A member of any automation object by name: the keyed collection of the runtime, or any
// other collection with Count and Item. A failure inside the member comes back as its own
// code and description.
HRESULT Call(IDispatch* object, const char16_t* name, WORD flags, VARIANT* arg, VARIANT* result,
             CallError* error) {
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  // The name is resolved on its own with locale 0, so a missing member fails here with whatever
  // GetIDsOfNames returns.
  HRESULT hr = object->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
  if (SUCCEEDED(hr)) {
    // At most one positional argument is passed, and no named ones.
    DISPPARAMS params{arg, nullptr, arg ? 1u : 0u, 0};
    EXCEPINFO info{};
    hr = object->Invoke(id, GUID_NULL, 0, flags, &params, result, &info, nullptr);
    if (hr == DISP_E_EXCEPTION) {
      // An exception from the member is reported as its own code, or E_FAIL when it gives none,
      // along with its description. Attach takes ownership of the description string, and the
      // other two strings are freed here.
      hr = info.scode ? info.scode : E_FAIL;
      error->description = com::BStr::Attach(info.bstrDescription).Utf8();
      SysFreeString(info.bstrSource);
      SysFreeString(info.bstrHelpFile);
    }
  }
  error->hr = hr;
  // The description falls back in turn to the thread's error information and then to the code's
  // generic text.
  if (FAILED(hr) && error->description.empty())
    error->description = com::Utf16ToUtf8(com::TakeError(hr).description);
  if (FAILED(hr) && error->description.empty()) error->description = com::ResultText(hr);
  return hr;
}

HRESULT ReadModels(IDispatch* collection, std::vector<std::string>* models, std::string* why) {
  // A context without a collection simply lists no models.
  if (!collection) return S_OK;
  CallError e;
  com::Variant count;
  // Count is converted in place to a four-byte integer. If the call worked but the conversion
  // failed, the result is DISP_E_TYPEMISMATCH.
  if (FAILED(Call(collection, u"Count", DISPATCH_PROPERTYGET | DISPATCH_METHOD, nullptr,
                  count.Put(), &e)) ||
      FAILED(VariantChangeType(count.Get(), count.Get(), 0, VT_I4))) {
    *why = "the supported models cannot be counted: " + e.description;
    return FAILED(e.hr) ? e.hr : DISP_E_TYPEMISMATCH;
  }
  // Items are numbered from 1, so a count of 3 reads Item(1) through Item(3). Each item is
  // converted to text, so a numeric entry 100 becomes "100".
  for (LONG i = 1; i <= count->lVal; ++i) {
    com::Variant index = com::Variant::FromI4(i), item;
    if (FAILED(Call(collection, u"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, index.Get(),
                    item.Put(), &e))) {
      *why = "supported model " + std::to_string(i) + " cannot be read: " + e.description;
      return e.hr;
    }
    com::Variant text;
    if (FAILED(VariantChangeType(text.Get(), item.Get(), 0, VT_BSTR))) {
      *why = "supported model " + std::to_string(i) + " is not a text";
      return DISP_E_TYPEMISMATCH;
    }
    models->push_back(
        com::Utf16ToUtf8(std::u16string_view(text->bstrVal, SysStringLen(text->bstrVal))));
  }
  return S_OK;
}

HRESULT ReadFrame(IDispatch* settings, std::optional<SerialFrame>* frame, std::string* why) {
  if (!settings) return S_OK;
  CallError e;
  com::Variant key = com::Variant::FromText(std::string_view("RS232")), item;
  if (FAILED(Call(settings, u"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, key.Get(), item.Put(),
                  &e))) {
    // No RS-232 entry: serial ports open with the I/O library's own frame.
    if (e.hr == COLLECTION_E_UNKNOWNKEY) return S_OK;
    *why = "the RS232 interface settings cannot be read: " + e.description;
    return e.hr;
  }
  com::ComPtr<ISerialSettings> serial;
  // The item must be an interface that answers ISerialSettings with exactly S_OK.
  if ((item.Type() != VT_DISPATCH && item.Type() != VT_UNKNOWN) || !item->punkVal ||
      item->punkVal->QueryInterface(IID_ISerialSettings, serial.PutVoid()) != S_OK) {
    *why = "the RS232 interface settings are not a SerialSettings object";
    return E_NOINTERFACE;
  }
  SerialFrame f;
  LONG parity = kParityNone;
  // The four properties are read in order, and the first failure skips the rest.
  HRESULT hr = serial->get_BaudRate(&f.baudRate);
  if (SUCCEEDED(hr)) hr = serial->get_DataBits(&f.dataBits);
  if (SUCCEEDED(hr)) hr = serial->get_Parity(&parity);
  if (SUCCEEDED(hr)) hr = serial->get_StopBits(&f.stopBits);
  if (FAILED(hr)) {
    *why = "the RS232 interface settings cannot be read: " + ErrorText(hr);
    return hr;
  }
  // Odd maps to 1, even to 2, and any other parity value to 0.
  f.parity = parity == kParityOdd ? 1 : parity == kParityEven ? 2 : 0;
  *frame = f;
  return S_OK;
}

std::string ReplyExcerpt(const std::string& reply) {
  // Long replies are cut to 80 characters plus "...", so a 100-character answer shows as 83.
  return reply.size() > 80 ? reply.substr(0, 80) + "..." : reply;
}

}  // namespace

// The view is reset first, so after a failure it holds only what was read before the failing step.
// The steps run in order: class, models, then interface settings.
HRESULT ReadContext(IDiscoveryContext* context, ContextView* view, std::string* why) {
  *view = ContextView();
  com::BStr cls;
  HRESULT hr = context->get_InstrumentClass(cls.Put());
  if (FAILED(hr)) {
    *why = "the instrument class cannot be read: " + ErrorText(hr);
    return hr;
  }
  view->instrumentClass = cls.Utf8();
  com::ComPtr<IDispatch> models, settings;
  if (FAILED(hr = context->get_SupportedModels(models.Put()))) {
    *why = "the supported models cannot be read: " + ErrorText(hr);
    return hr;
  }
  if (FAILED(hr = ReadModels(models.Get(), &view->models, why))) return hr;
  if (FAILED(hr = context->get_InterfaceSettings(settings.Put()))) {
    *why = "the interface settings cannot be read: " + ErrorText(hr);
    return hr;
  }
  return ReadFrame(settings.Get(), &view->frame, why);
}

ConnectOutcome Connect(const std::string& address, const ContextView& context) {
  ConnectOutcome out;
  // The error text for hr follows what directly, so an empty what leaves just that text.
  auto fail = [&](const std::string& what, HRESULT hr) {
    out.kind = ConnectOutcome::Failed;
    out.message = "Could not connect to " + address + ": " + what + ErrorText(hr);
    out.session = nullptr;
    return out;
  };
  com::ComPtr<IInstrumentIO> io;
  HRESULT hr = CoCreateInstance(CLSID_InstrumentIO, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IInstrumentIO, io.PutVoid());
  if (FAILED(hr)) return fail("the instrument I/O library is not available: ", hr);
  com::BStr text(address);
  com::ComPtr<InstrumentSession> session;
  // A frame from the context needs the library's serial interface; without a frame, the address
  // opens through the plain OpenSession.
  if (context.frame) {
    com::ComPtr<IInstrumentIOSerial> serial;
    if (FAILED(hr = io.As(IID_IInstrumentIOSerial, &serial)))
      return fail("the instrument I/O library cannot apply serial settings: ", hr);
    const SerialFrame& f = *context.frame;
    hr = serial->OpenSessionWithFrame(text.Get(), f.baudRate, f.dataBits, f.parity, f.stopBits,
                                      session.Put());
  } else {
    hr = io->OpenSession(text.Get(), session.Put());
  }
  if (FAILED(hr)) return fail("", hr);

  // The session's own timeout is saved and replaced by kIdentityTimeoutMs for the identity query;
  // it is put back once the answer has been read.
  LONG previousTimeout = 0;
  if (FAILED(hr = session->get_TimeoutMs(&previousTimeout)) ||
      FAILED(hr = session->put_TimeoutMs(kIdentityTimeoutMs)))
    return fail("", hr);
  if (FAILED(hr = session_io::Send(session.Get(), "*idn?"))) return fail("", hr);
  std::string answer;
  if (FAILED(hr = session_io::ReadText(session.Get(), &answer)))
    return fail("no answer to \"*idn?\": ", hr);
  session->put_TimeoutMs(previousTimeout);

  Identity identity = ParseIdentity(answer);
  out.identity = Describe(identity);
  // The short name uses only the maker and the model.
  out.name = Describe({identity.maker, identity.model, "", ""});
  // An answer with no model cannot be checked against the supported list, so it is refused with an
  // excerpt of the reply.
  if (identity.model.empty()) {
    out.kind = ConnectOutcome::Refused;
    out.message = "Refused " + address + ": its answer to \"*idn?\", \"" + ReplyExcerpt(answer) +
                  "\", names no model.";
    return out;
  }
  if (!IsSupported(identity, context.models)) {
    out.kind = ConnectOutcome::Refused;
    out.message = "Refused " + address + ": it is " + out.identity + ", and model " +
                  identity.model + " is not one of the supported instruments (" +
                  JoinModels(context.models) + ").";
    return out;
  }
  out.kind = ConnectOutcome::Accepted;
  out.message = "Connected to " + out.identity + " at " + address + ".";
  // Only an accepted outcome carries the session.
  out.session = std::move(session);
  return out;
}

}  // namespace discovery
