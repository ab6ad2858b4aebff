// Handing a held value to a caller's out-parameter, as every property getter does: E_POINTER
// for no place to put it, E_OUTOFMEMORY when a copy cannot be made; what the caller gets is
// its own.
#pragma once

#include <new>
#include <string_view>

#include "com/ptr.h"

namespace com {

inline HRESULT ReturnText(std::u16string_view text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  BStr copy(text);
  if (!text.empty() && !copy.Get()) return E_OUTOFMEMORY;
  *out = copy.Detach();
  return S_OK;
}

inline HRESULT ReturnText(std::string_view utf8, BSTR* out) {
  try {
    return ReturnText(std::u16string_view(Utf8ToUtf16(utf8)), out);
  } catch (const std::bad_alloc&) {
    if (out) *out = nullptr;
    return E_OUTOFMEMORY;
  }
}

inline HRESULT ReturnText(const BStr& held, BSTR* out) { return ReturnText(held.View(), out); }

template <class T>
HRESULT ReturnValue(T held, T* out) {
  if (!out) return E_POINTER;
  *out = held;
  return S_OK;
}

inline HRESULT ReturnCopy(const Variant& held, VARIANT* out) {
  if (!out) return E_POINTER;
  VariantInit(out);
  return VariantCopy(out, held.Get());
}

// The caller gets a reference of its own, or null when nothing is held.
template <class I>
HRESULT ReturnInterface(const ComPtr<I>& held, I** out) {
  if (!out) return E_POINTER;
  *out = held.Get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

}  // namespace com
