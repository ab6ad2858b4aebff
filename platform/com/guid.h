// Globally unique identifiers: the "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" text form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "com/base.h"

// The field layout follows the text form. Data1 is the first eight hex digits, and Data2 and Data3
// are the next two groups. Data4 is the last sixteen digits, taken byte by byte.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  // Compares field by field, so padding bytes never matter, and works in constant expressions.
  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Value-initialized; the string conversions store it when parsing fails.
constexpr GUID GUID_NULL{};

namespace com {

namespace detail {
// Returns the value of one hex digit in either case, or -1 for any other character.
constexpr int HexDigit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}
}  // namespace detail

// Parses the braced form, or the same without braces. Anything else is no GUID.
constexpr std::optional<GUID> ParseGuid(std::string_view s) {
  if (s.size() == 38) {
    if (s.front() != '{' || s.back() != '}') return std::nullopt;
    // Strips the braces, so the same 36 characters are then checked as the unbraced form; a
    // 38-character string without both braces is rejected.
    s = s.substr(1, 36);
  }
  if (s.size() != 36) return std::nullopt;
  uint8_t bytes[16]{};
  int n = 0;
  for (size_t i = 0; i < 36;) {
    // Hyphens sit at fixed offsets, and every other position starts a two-digit pair, so 32 digits
    // fill exactly 16 bytes; a 36-character string with a non-hex digit anywhere is rejected.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = detail::HexDigit(s[i]), lo = detail::HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  GUID g{};
  // Bytes are taken in text order, most significant first. For example, text starting
  // "12345678-9ABC-" gives Data1 0x12345678 and Data2 0x9ABC.
  g.Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
            bytes[3];
  g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

// A GUID from a literal, checked when compiled: com::Guid("{...}").
consteval GUID Guid(const char* text) {
  std::string_view s(text);
  auto g = ParseGuid(s);
  // Throwing during constant evaluation means the call is not a constant expression, so a
  // malformed literal stops compilation.
  if (!g) throw "malformed GUID literal";
  return *g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string GuidToString(const GUID& g);
std::u16string GuidToWString(const GUID& g);

}  // namespace com

// The same conversions under the names components call them by.
STDAPI CLSIDFromString(LPCOLESTR text, CLSID* clsid);
STDAPI IIDFromString(LPCOLESTR text, IID* iid);
extern "C" int StringFromGUID2(const GUID& g, LPOLESTR buffer, int size);
STDAPI StringFromCLSID(const CLSID& clsid, LPOLESTR* text);  // CoTaskMemFree the result
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

template <>
struct std::hash<GUID> {
  size_t operator()(const GUID& g) const noexcept {
    // Data1, Data2 and Data3 fill exactly 64 bits, and Data4's eight bytes fill another 64. The
    // first Data4 byte is the most significant. b is multiplied before the XOR so that equal
    // halves do not cancel to zero.
    uint64_t a = (uint64_t{g.Data1} << 32) | (uint64_t{g.Data2} << 16) | g.Data3;
    uint64_t b = 0;
    for (int i = 0; i < 8; ++i) b = (b << 8) | g.Data4[i];
    return std::hash<uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};
