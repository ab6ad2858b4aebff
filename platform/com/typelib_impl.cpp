// What the type information and type library objects share: names, texts and kinds.
#include "com/typelib_impl.h"

#include <cwctype>

#include "com/bstr.h"
#include "com/strings.h"
#include "com/typelib.h"

namespace com::detail {
namespace {

// ASCII letters fold without the C library. Other units go through towlower, whose result depends
// on the process's LC_CTYPE locale.
char16_t Fold(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
  return static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
}

}  // namespace

BSTR MakeBstr(const std::string& utf8) {
  if (utf8.empty()) return nullptr;
  std::u16string w = Utf8ToUtf16(utf8);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

TYPEKIND KindOf(const tlb::TypeEntry& e) {
  switch (e.kind) {
    case tlb::Kind::Interface:
      // A dual interface is reported as TKIND_DISPATCH. An entry of no listed kind gives
      // TKIND_MAX.
      return (e.typeFlags & TYPEFLAG_FDUAL) ? TKIND_DISPATCH : TKIND_INTERFACE;
    case tlb::Kind::Alias:
      return TKIND_ALIAS;
    case tlb::Kind::CoClass:
      return TKIND_COCLASS;
  }
  return TKIND_MAX;
}

bool NameEquals(const std::string& utf8, const char16_t* wide) {
  if (!wide) return false;
  std::u16string a = Utf8ToUtf16(utf8);
  size_t i = 0;
  // Stops at wide's terminator or at the first mismatch after folding. After the loop wide must
  // end too, so "Foo" does not match "Foobar".
  for (; i < a.size(); ++i)
    if (!wide[i] || Fold(a[i]) != Fold(wide[i])) return false;
  return wide[i] == 0;
}

}  // namespace com::detail
