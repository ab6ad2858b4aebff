/*
 * Wraps one in-process automation object that is reached by member name only. Create resolves a
 * ProgID or braced CLSID and asks the object for IDispatch. Each later call maps a name to a
 * DISPID through Id and goes through Invoke, and Describe turns failures into text. RunRequest
 * optionally sets showDialog, calls GetDataFromInstrument and then reads the outcome members back
 * through VariantText.
 */
#include "host/addin.h"

#include <cstdlib>

#include "com/activation.h"
#include "com/errorinfo.h"
#include "com/guid.h"
#include "com/strings.h"
#include "com/variant.h"

namespace host {
namespace {

// The description the failing call left (error information, else EXCEPINFO), else the
// code in words.
std::string Describe(HRESULT hr, EXCEPINFO* info = nullptr) {
  std::string text;
  // Attach takes ownership of the description; the next lines free the other two strings and null
  // all three, so nothing in info is freed twice.
  if (info && info->bstrDescription) text = com::BStr::Attach(info->bstrDescription).Utf8();
  if (info) {
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrHelpFile);
    info->bstrDescription = info->bstrSource = info->bstrHelpFile = nullptr;
    // DISP_E_EXCEPTION only says the object raised something; its own failing scode, when set, is
    // what gets described.
    if (hr == DISP_E_EXCEPTION && FAILED(info->scode)) hr = info->scode;
  }
  // Called whatever text holds; an EXCEPINFO description still wins, and the code in words comes
  // last.
  com::ErrorDescription e = com::TakeError(hr);
  if (text.empty()) text = com::Utf16ToUtf8(e.description);
  if (text.empty()) text = com::ResultText(hr);
  return text;
}

}  // namespace

std::string VariantText(const VARIANT& v) {
  // Booleans are spelled out here rather than left to the conversion; any nonzero boolVal reads as
  // True.
  if (v.vt == VT_BOOL) return v.boolVal ? "True" : "False";
  if (v.vt == VT_EMPTY) return {};
  com::Variant text;
  // A value with no text conversion reads as empty rather than failing the caller.
  if (FAILED(VariantChangeType(text.Get(), &v, 0, VT_BSTR))) return {};
  BSTR b = text->bstrVal;
  // A null BSTR has length 0 and reads as empty; the explicit length keeps embedded zeros.
  return com::Utf16ToUtf8(std::u16string_view(b ? b : u"", SysStringLen(b)));
}

std::optional<AddIn> AddIn::Create(const std::string& progId, std::string* error) {
  std::u16string wide = com::Utf8ToUtf16(progId);
  CLSID clsid{};
  // A leading brace means a CLSID in text form; anything else is looked up as a ProgID.
  HRESULT hr = progId.starts_with('{') ? CLSIDFromString(wide.c_str(), &clsid)
                                       : CLSIDFromProgID(wide.c_str(), &clsid);
  if (hr == REGDB_E_READREGDB) {
    *error = "cannot look up " + progId + ": " + Describe(hr);
    return std::nullopt;
  }
  if (FAILED(hr)) {
    *error = progId + " is not registered (" + Describe(hr) + ")";
    return std::nullopt;
  }
  com::ComPtr<IDispatch> object;
  // Only an in-process server is accepted, and only through IDispatch.
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.PutVoid());
  if (FAILED(hr)) {
    *error = "cannot create " + progId + ": " + Describe(hr);
    return std::nullopt;
  }
  return AddIn(progId, std::move(object));
}

bool AddIn::Id(const std::string& name, DISPID* id, std::string* error) const {
  std::u16string wide = com::Utf8ToUtf16(name);
  LPOLESTR names[] = {wide.data()};
  HRESULT hr = object_->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
  if (SUCCEEDED(hr)) return true;
  com::TakeError(hr);
  // Has passes a null error to test for a member without building a message.
  if (error) *error = progId_ + " has no member " + name;
  return false;
}

bool AddIn::Has(const std::string& name) const {
  DISPID id;
  return Id(name, &id, nullptr);
}

HRESULT AddIn::Invoke(DISPID id, WORD flags, VARIANT* argument, VARIANT* result,
                      std::string* error) const {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{argument, nullptr, argument ? 1u : 0u, 0};
  // IDispatch requires a property put to name its single argument DISPID_PROPERTYPUT; gets and
  // methods pass it by position.
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  EXCEPINFO info{};
  UINT argErr = 0;
  HRESULT hr =
      object_->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, &argErr);
  if (FAILED(hr) && error) *error = Describe(hr, &info);
  return hr;
}

bool AddIn::GetText(const std::string& name, std::string* value, std::string* error) const {
  DISPID id;
  if (!Id(name, &id, error)) return false;
  com::Variant result;
  std::string why;
  if (FAILED(Invoke(id, DISPATCH_PROPERTYGET, nullptr, result.Put(), &why))) {
    *error = "cannot read " + name + " of " + progId_ + ": " + why;
    return false;
  }
  *value = VariantText(*result.Get());
  return true;
}

bool AddIn::SetText(const std::string& name, const std::string& value, std::string* error) {
  DISPID id;
  if (!Id(name, &id, error)) return false;
  com::Variant argument = com::Variant::FromText(std::string_view(value));
  std::string why;
  if (FAILED(Invoke(id, DISPATCH_PROPERTYPUT, argument.Get(), nullptr, &why))) {
    *error = "cannot set " + name + " of " + progId_ + " to \"" + value + "\": " + why;
    return false;
  }
  return true;
}

bool AddIn::SetBool(const std::string& name, bool value, std::string* error) {
  DISPID id;
  if (!Id(name, &id, error)) return false;
  com::Variant argument = com::Variant::FromBool(value);
  std::string why;
  if (FAILED(Invoke(id, DISPATCH_PROPERTYPUT, argument.Get(), nullptr, &why))) {
    *error = "cannot set " + name + " of " + progId_ + ": " + why;
    return false;
  }
  return true;
}

Outcome AddIn::RunRequest(std::optional<bool> showDialog) {
  Outcome outcome;
  std::string error;
  // The property is set only when a value is given; failing here stops the request before
  // GetDataFromInstrument.
  if (showDialog && !SetBool("showDialog", *showDialog, &error)) {
    outcome.callError = error;
    return outcome;
  }
  DISPID id;
  if (!Id("GetDataFromInstrument", &id, &error)) {
    outcome.callError = error;
    return outcome;
  }
  com::Variant ignored;
  std::string why;
  if (FAILED(Invoke(id, DISPATCH_METHOD, nullptr, ignored.Put(), &why)))
    outcome.callError = "GetDataFromInstrument of " + progId_ + " failed: " + why;

  // Read back whatever the request left; a member that cannot be read stays at its
  // neutral value and only a missing cancel counts as a failure.
  std::string text;
  if (GetText("cancel", &text, &error)) {
    // Anything but "False" or "0" counts as a cancel; an empty text, for example, means cancelled.
    outcome.cancel = text != "False" && text != "0";
  } else if (outcome.callError.empty()) {
    outcome.callError = error;
  }
  if (GetText("BMPfilePath", &text, &error)) outcome.bmpFilePath = text;
  if (GetText("ModifiedMenuName", &text, &error)) outcome.modifiedMenuName = text;
  // strtol gives 0 for text that is no number, the same as the default.
  if (GetText("DataType", &text, &error)) outcome.dataType = std::strtol(text.c_str(), nullptr, 10);
  if (GetText("ActionType", &text, &error))
    outcome.actionType = std::strtol(text.c_str(), nullptr, 10);
  return outcome;
}

}  // namespace host
