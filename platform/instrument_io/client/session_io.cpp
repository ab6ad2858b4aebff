/*
 * Wraps the session's WriteCommand and ReadFormatted for callers that use std::string and byte
 * vectors, converting to and from COM variants, BSTRs and SAFEARRAYs. Each read hands the session
 * a variant to fill, copies out what arrived, and returns the session's HRESULT. Only the block
 * read adds shape checks of its own.
 */
#include "instrument_io/client/session_io.h"

#include <cstring>

#include "com/errorinfo.h"
#include "com/ptr.h"
#include "com/safearray.h"

namespace session_io {

HRESULT Send(InstrumentSession* session, const std::string& command) {
  com::Variant text = com::Variant::FromText(command);
  return session->WriteCommand(*text.Get());
}

HRESULT ReadText(InstrumentSession* session, std::string* text) {
  com::BStr reply;
  VARIANT ref;
  VariantInit(&ref);
  // A by-reference BSTR points ReadFormatted at reply's storage, so the whole reply lands there.
  ref.vt = VT_BYREF | VT_BSTR;
  ref.pbstrVal = reply.Put();
  HRESULT hr = session->ReadFormatted(&ref, com::BStr("K").Get());
  if (SUCCEEDED(hr)) *text = reply.Utf8();
  return hr;
}

HRESULT ReadFields(InstrumentSession* session, std::string* fields, int count) {
  // A zero-based vector of count BSTRs, which the session fills field by field.
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(count));
  if (!array) return com::SetError(E_OUTOFMEMORY, "No memory for the reply's fields");
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
  ref.pparray = &array;
  HRESULT hr = session->ReadFormatted(&ref, com::BStr("K").Get());
  // The array is filled in place; whatever it holds is taken, as far as it goes.
  for (LONG i = 0; i < count; ++i) {
    com::BStr field;
    // A field whose element cannot be fetched keeps its earlier content. The result is still hr,
    // even when the read failed partway.
    if (SafeArrayGetElement(array, &i, field.Put()) == S_OK) fields[i] = field.Utf8();
  }
  SafeArrayDestroy(array);
  return hr;
}

HRESULT ReadBlock(InstrumentSession* session, std::vector<std::uint8_t>* block) {
  com::Variant data;
  HRESULT hr = session->ReadFormatted(data.Get(), com::BStr("I1").Get());
  if (FAILED(hr)) return hr;
  if (data.Type() != (VT_ARRAY | VT_UI1) || !data->parray || SafeArrayGetDim(data->parray) != 1)
    return com::SetError(DISP_E_TYPEMISMATCH, "The block read is not an array of bytes");
  SAFEARRAY* array = data->parray;
  // If the bound calls fail, these starting values give an empty block. Bounds 0..9 give 10 bytes.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  if (lower != 0) return com::SetError(DISP_E_TYPEMISMATCH, "The block read does not start at 0");
  block->assign(static_cast<std::size_t>(upper + 1), 0);
  if (!block->empty()) {
    void* bytes = nullptr;
    if (FAILED(SafeArrayAccessData(array, &bytes)))
      return com::SetError(E_UNEXPECTED, "The block read cannot be accessed");
    std::memcpy(block->data(), bytes, block->size());
    SafeArrayUnaccessData(array);
  }
  return hr;
}

}  // namespace session_io
