/*
 * Converts GUIDs between their binary form and the upper-case braced text, in narrow and 16-bit
 * wide forms. Wide input is narrowed to ASCII and handed to com::ParseGuid from the header.
 * Formatting goes through GuidToString, and the exported COM-style entry points wrap both.
 */
#include "com/guid.h"

#include <cstdio>
#include <cstring>

#include "com/strings.h"
#include "com/unknown.h"

namespace com {

std::string GuidToString(const GUID& g) {
  char buf[40];
  // Each field is zero-padded to a fixed width, so the text is always 38 characters; for example,
  // Data2 0x1A prints as 001A. buf holds those 38 characters plus the terminator.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::u16string GuidToWString(const GUID& g) {
  std::string s = GuidToString(g);
  // Widening one char at a time is exact because the formatted text is pure ASCII.
  return std::u16string(s.begin(), s.end());
}

}  // namespace com

namespace {
std::optional<GUID> ParseWide(LPCOLESTR text) {
  if (!text) return std::nullopt;
  std::string narrow;
  for (const OLECHAR* p = text; *p; ++p) {
    // A non-ASCII character cannot be part of a GUID. The size cap stops copying once the text is
    // already too long to be 38 characters.
    if (*p > 0x7f || narrow.size() > 40) return std::nullopt;
    narrow.push_back(static_cast<char>(*p));
  }
  // Only the braced form: a class or interface identity is always written with braces.
  if (narrow.size() != 38) return std::nullopt;
  return com::ParseGuid(narrow);
}
}  // namespace

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  auto g = ParseWide(text);
  *clsid = g.value_or(GUID_NULL);
  // Even when parsing fails, the output still receives GUID_NULL, so callers never read an unset
  // CLSID.
  return g ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
  if (!iid) return E_INVALIDARG;
  auto g = ParseWide(text);
  *iid = g.value_or(GUID_NULL);
  return g ? S_OK : E_INVALIDARG;
}

int StringFromGUID2(const GUID& g, LPOLESTR buffer, int size) {
  std::u16string s = com::GuidToWString(g);
  // Returns 0 without writing when the buffer cannot hold 38 characters plus the terminator, that
  // is, when size is below 39. Otherwise it returns the count written including the terminator,
  // which is 39.
  if (!buffer || size < static_cast<int>(s.size()) + 1) return 0;
  std::memcpy(buffer, s.c_str(), (s.size() + 1) * sizeof(OLECHAR));
  return static_cast<int>(s.size()) + 1;
}

HRESULT StringFromCLSID(const CLSID& clsid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  // 39 OLECHARs fit the 38-character text and its terminator, so the StringFromGUID2 call cannot
  // fail here. The caller owns buf and frees it with CoTaskMemFree.
  auto* buf = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
  if (!buf) return E_OUTOFMEMORY;
  StringFromGUID2(clsid, buf, 39);
  *text = buf;
  return S_OK;
}
