/*
 * Calls a collection's Add method by name through IDispatch, and on failure sets the thread's
 * error information to the collection's own description when it supplies one, else to the text of
 * the result code.
 */
#include "dialogs/dispatch_call.h"

#include <string>
#include <vector>

#include "com/errorinfo.h"

namespace dialogs {

HRESULT CollectionAdd(IDispatch* collection, const VARIANT& item, std::string_view key) {
  if (!collection) return com::SetError(E_POINTER, "There is no collection to add to");
  std::u16string name = u"Add";
  LPOLESTR names[] = {name.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = collection->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr))
    return com::SetError(hr,
                         std::string("The collection has no Add: ").append(com::ResultText(hr)));

  // keyText owns the key's string while args holds only a shallow copy of its VARIANT, so keyText
  // must live until Invoke returns.
  com::Variant keyText = com::Variant::FromText(key);
  // Arguments go last first.
  VARIANT args[2] = {*keyText.Get(), item};
  DISPPARAMS params{args, nullptr, 2, 0};
  EXCEPINFO ex{};
  UINT argErr = 0;
  hr = collection->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                          &ex, &argErr);
  if (SUCCEEDED(hr)) return hr;

  HRESULT code = hr;
  std::string description;
  // Only DISP_E_EXCEPTION fills ex; the deferred fill-in has to run before scode and the
  // description are read.
  if (hr == DISP_E_EXCEPTION) {
    if (ex.pfnDeferredFillIn) ex.pfnDeferredFillIn(&ex);
    if (ex.scode) code = ex.scode;
    if (ex.bstrDescription)
      description =
          com::BStr(std::u16string_view(ex.bstrDescription, SysStringLen(ex.bstrDescription)))
              .Utf8();
  }
  // Fields Invoke left null are no-ops for SysFreeString.
  SysFreeString(ex.bstrSource);
  SysFreeString(ex.bstrDescription);
  SysFreeString(ex.bstrHelpFile);
  if (description.empty()) description = com::ResultText(code);
  return com::SetError(code, description);
}

}  // namespace dialogs
