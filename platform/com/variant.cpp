/*
 * Implements VARIANT lifetime and conversion: clearing, deep copying, copying through a reference,
 * and changing type. A variant owns its BSTR, interface reference or array unless it is
 * by-reference, in which case it only points at storage held elsewhere. VariantCopyInd and
 * VariantChangeType first turn a by-reference variant into a borrowed plain one. CopyValue or
 * Convert then build the result in a local, and Convert passes numbers through double, parsing and
 * formatting text along the way. The copy and change functions write dest only after the new value
 * exists, so a failure leaves dest as it was.
 */
#include "com/variant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "com/bstr.h"
#include "com/safearray.h"
#include "com/strings.h"

void VariantInit(VARIANT* v) {
  if (!v) return;
  // Zeroing the whole union first means pointer fields read as null after initialisation.
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  VARTYPE vt = v->vt;
  // By-reference variants own nothing, so only their tag is reset.
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      // A failed array destroy returns before VariantInit runs, leaving the variant untouched.
      HRESULT hr = SafeArrayDestroy(v->parray);
      if (FAILED(hr)) return hr;
    } else {
      switch (vt) {
        case VT_BSTR:
          SysFreeString(v->bstrVal);
          break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
          if (v->punkVal) v->punkVal->Release();
          break;
        default:
          break;
      }
    }
  }
  VariantInit(v);
  return S_OK;
}

namespace {

HRESULT CopyValue(VARIANT* dest, const VARIANT* src) {
  // Starts from a bitwise copy, then gives the copy its own owned parts: the array is duplicated,
  // the string is reallocated by length so embedded nulls survive, and the interface is AddRef'd.
  // A null BSTR stays null, and a by-reference variant is copied as a pointer only.
  VARIANT out = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayCopy(src->parray, &out.parray);
      if (FAILED(hr)) return hr;
    } else if (src->vt == VT_BSTR) {
      if (src->bstrVal) {
        out.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!out.bstrVal) return E_OUTOFMEMORY;
      }
    } else if (src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) {
      if (src->punkVal) src->punkVal->AddRef();
    }
  }
  *dest = out;
  return S_OK;
}

// The value a by-reference variant points at, as a plain variant that borrows it.
HRESULT Dereference(const VARIANT* src, VARIANT* plain) {
  VariantInit(plain);
  VARTYPE base = static_cast<VARTYPE>(src->vt & ~VT_BYREF);
  // byref shares the union with the typed pointers, so this tests whichever one is in use.
  if (!src->byref) return E_INVALIDARG;
  // The inner variant is copied bitwise and still borrows whatever it owns, so a caller that keeps
  // it must copy it with CopyValue.
  if (base == VT_VARIANT) {
    *plain = *src->pvarVal;
    if (plain->vt & VT_BYREF) return DISP_E_BADVARTYPE;  // no chains of references
    return S_OK;
  }
  plain->vt = base;
  if (base & VT_ARRAY) {
    plain->parray = *src->pparray;
    return S_OK;
  }
  switch (base) {
    // VT_I1 and VT_UI1 share the one-byte field, and likewise the 2-, 4- and 8-byte kinds share
    // theirs; VT_ERROR is read through the four-byte field.
    case VT_UI1:
    case VT_I1:
      plain->bVal = *src->pbVal;
      break;
    case VT_I2:
    case VT_UI2:
      plain->iVal = *src->piVal;
      break;
    case VT_BOOL:
      plain->boolVal = *src->pboolVal;
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      plain->lVal = *src->plVal;
      break;
    case VT_R4:
      plain->fltVal = *src->pfltVal;
      break;
    case VT_R8:
      plain->dblVal = *src->pdblVal;
      break;
    case VT_I8:
    case VT_UI8:
      plain->llVal = *src->pllVal;
      break;
    case VT_BSTR:
      plain->bstrVal = *src->pbstrVal;
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      plain->punkVal = *src->ppunkVal;
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

// Numbers pass through double where that is exact for every integer kind used here.
bool ToDouble(const VARIANT& v, double* d) {
  switch (v.vt) {
    case VT_EMPTY:
      *d = 0;
      return true;
    case VT_UI1:
      *d = v.bVal;
      return true;
    case VT_I1:
      *d = v.cVal;
      return true;
    case VT_I2:
      *d = v.iVal;
      return true;
    case VT_UI2:
      *d = v.uiVal;
      return true;
    // True is -1, as in VARIANT_TRUE, so a true boolean converted to a number gives -1.
    case VT_BOOL:
      *d = v.boolVal ? -1 : 0;
      return true;
    case VT_I4:
    case VT_INT:
      *d = v.lVal;
      return true;
    case VT_UI4:
    case VT_UINT:
      *d = v.ulVal;
      return true;
    case VT_I8:
      *d = static_cast<double>(v.llVal);
      return true;
    case VT_UI8:
      *d = static_cast<double>(v.ullVal);
      return true;
    case VT_R4:
      *d = v.fltVal;
      return true;
    case VT_R8:
      *d = v.dblVal;
      return true;
    default:
      return false;
  }
}

HRESULT ParseNumber(BSTR text, bool allowBoolWords, double* d) {
  // A null BSTR reads as empty text and so ends as a type mismatch.
  std::u16string_view w(text ? text : u"", SysStringLen(text));
  while (!w.empty() && (w.front() == ' ' || w.front() == '\t')) w.remove_prefix(1);
  while (!w.empty() && (w.back() == ' ' || w.back() == '\t')) w.remove_suffix(1);
  if (allowBoolWords) {
    // Boolean words are matched after trimming, in any case: " TRUE\t" gives -1.
    if (com::EqualsIgnoreAsciiCase(w, u"true")) return *d = -1, S_OK;
    if (com::EqualsIgnoreAsciiCase(w, u"false")) return *d = 0, S_OK;
  }
  std::string s;
  for (char16_t c : w) {
    // Only ASCII is accepted, because from_chars works on chars.
    if (c > 0x7f) return DISP_E_TYPEMISMATCH;
    s.push_back(static_cast<char>(c));
  }
  if (s.empty()) return DISP_E_TYPEMISMATCH;
  const char* first = s.data();
  // from_chars rejects a leading '+', so one is skipped here. " +2.5 " parses as 2.5, "12abc"
  // fails because text is left over, and "1e400" reports an overflow.
  if (*first == '+') ++first;
  auto [end, ec] = std::from_chars(first, s.data() + s.size(), *d);
  if (ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
  if (ec != std::errc() || end != s.data() + s.size()) return DISP_E_TYPEMISMATCH;
  return S_OK;
}

std::u16string FormatNumber(double d) {
  char buf[64];
  // to_chars without a format gives the shortest text that reads back to the same double, for
  // example 2.0 as "2" and 1e20 as "1e+20".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  (void)ec;
  return std::u16string(buf, end);
}

template <class T>
HRESULT RoundInto(double d, T* out) {
  // Halves go to the even neighbour (banker's rounding), so that conversions do not drift
  // upwards over many values.
  double r = std::nearbyint(d);
  // The negated test also rejects NaN, whose comparisons are all false. For a VT_UI1 target, 255.4
  // rounds to 255 and is kept, while 255.6 rounds to 256 and overflows.
  if (!(r >= static_cast<double>(std::numeric_limits<T>::min()) &&
        r <= static_cast<double>(std::numeric_limits<T>::max())))
    return DISP_E_OVERFLOW;
  *out = static_cast<T>(r);
  return S_OK;
}

HRESULT ToText(const VARIANT& v, USHORT flags, BSTR* out) {
  std::u16string s;
  switch (v.vt) {
    // An empty variant becomes an empty string.
    case VT_EMPTY:
      break;
    case VT_BOOL:
      // VARIANT_ALPHABOOL selects words; otherwise booleans become -1 and 0.
      s = (flags & VARIANT_ALPHABOOL) ? (v.boolVal ? u"True" : u"False")
                                      : (v.boolVal ? u"-1" : u"0");
      break;
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_R4:
    case VT_R8: {
      double d;
      ToDouble(v, &d);
      // 64-bit integers use to_string so every digit is kept, while the other kinds go through
      // double and FormatNumber.
      s = v.vt == VT_I8 ? com::Utf8ToUtf16(std::to_string(v.llVal)) : FormatNumber(d);
      break;
    }
    case VT_UI8:
      s = com::Utf8ToUtf16(std::to_string(v.ullVal));
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
  VariantInit(out);
  // A same-type request is a plain copy before any other rule applies, so VT_NULL to VT_NULL
  // succeeds even though VT_NULL is otherwise refused below.
  if (src.vt == vt) return CopyValue(out, &src);
  // Asking for VT_EMPTY discards the value.
  if (vt == VT_EMPTY) return S_OK;
  if (src.vt == VT_NULL || (src.vt & VT_ARRAY) || (vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  if (vt == VT_VARIANT) return CopyValue(out, &src);

  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    if (src.vt != VT_UNKNOWN && src.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    // A null interface stays null but takes the requested type.
    if (!src.punkVal) {
      out->vt = vt;
      return S_OK;
    }
    void* p = nullptr;
    HRESULT hr = src.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    out->vt = vt;
    // byref shares storage with punkVal, so this stores the interface that QueryInterface
    // returned, and the result owns that reference.
    out->byref = p;
    return S_OK;
  }

  if (vt == VT_BSTR) {
    BSTR b = nullptr;
    HRESULT hr = ToText(src, flags, &b);
    if (FAILED(hr)) return hr;
    out->vt = VT_BSTR;
    out->bstrVal = b;
    return S_OK;
  }

  double d;
  if (src.vt == VT_BSTR) {
    // Text converts to a number with the boolean words allowed, so "true" converted to VT_I4 gives
    // -1.
    HRESULT hr = ParseNumber(src.bstrVal, true, &d);
    if (FAILED(hr)) return hr;
  } else if (!ToDouble(src, &d)) {
    return DISP_E_TYPEMISMATCH;
  }

  HRESULT hr = S_OK;
  switch (vt) {
    case VT_BOOL:
      // Any nonzero value is true, including a fraction such as 0.4.
      out->boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_UI1:
      hr = RoundInto(d, &out->bVal);
      break;
    case VT_I1:
      hr = RoundInto(d, &out->cVal);
      break;
    case VT_I2:
      hr = RoundInto(d, &out->iVal);
      break;
    case VT_UI2:
      hr = RoundInto(d, &out->uiVal);
      break;
    case VT_I4:
    case VT_INT:
      hr = RoundInto(d, &out->lVal);
      break;
    case VT_UI4:
    case VT_UINT:
      hr = RoundInto(d, &out->ulVal);
      break;
    case VT_I8:
      hr = RoundInto(d, &out->llVal);
      break;
    case VT_R4:
      // Overflow is judged on magnitude, so 1e39 and -1e39 both fail.
      if (std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      out->fltVal = static_cast<float>(d);
      break;
    case VT_R8:
      out->dblVal = d;
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  // vt is set only on success, so a failed out stays VT_EMPTY from the VariantInit above.
  if (FAILED(hr)) return hr;
  out->vt = vt;
  return S_OK;
}

}  // namespace

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  // Copying a variant onto itself returns at once without touching it.
  if (dest == src) return S_OK;
  VARIANT fresh;
  // The copy is made before dest is cleared, so a failed copy leaves dest as it was.
  HRESULT hr = CopyValue(&fresh, src);
  if (FAILED(hr)) return hr;
  VariantClear(dest);
  *dest = fresh;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  // A plain source is an ordinary copy.
  if (!(src->vt & VT_BYREF)) return VariantCopy(dest, src);
  VARIANT plain;
  HRESULT hr = Dereference(src, &plain);
  if (FAILED(hr)) return hr;
  VARIANT fresh;
  // Deep-copies the borrowed value, so dest owns its own string, reference or array independently
  // of the referenced storage.
  hr = CopyValue(&fresh, &plain);
  if (FAILED(hr)) return hr;
  VariantClear(dest);
  *dest = fresh;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  VARIANT plain;
  // A by-reference source is read through its pointer, while a plain one is copied bitwise as a
  // borrow; Convert copies anything it keeps.
  if (src->vt & VT_BYREF) {
    HRESULT hr = Dereference(src, &plain);
    if (FAILED(hr)) return hr;
  } else {
    plain = *src;
  }
  VARIANT out;
  HRESULT hr = Convert(plain, flags, vt, &out);
  if (FAILED(hr)) return hr;
  // dest may be src itself: clear it only once the new value exists.
  VariantClear(dest);
  *dest = out;
  return S_OK;
}
