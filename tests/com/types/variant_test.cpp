/*
 * Tests com::Variant and the VARIANT functions from com/variant.h. Copying a variant gives the
 * copy its own string, its own interface reference and its own array, and VariantClear releases
 * only what the variant owns, leaving by-reference targets alone. CountedDispatch exposes a
 * reference count, so the tests can follow AddRef and Release through copies and destruction. A
 * table then checks VariantChangeType's results, overflow and mismatch errors, rounding and flags,
 * followed by conversion in place and from a reference.
 */
#include "com/variant.h"

#include <gtest/gtest.h>

#include <atomic>

#include "com/ptr.h"
#include "com/safearray.h"
#include "support/counted_dispatch.h"

namespace {

using Counted = testsupport::CountedDispatch;

}  // namespace

// The copy allocates a separate BSTR, so clearing the copy leaves the original's text intact.
TEST(Variant, CopyOwnsItsTextAndClearFreesIt) {
  com::Variant a = com::Variant::FromText(u"hello");
  com::Variant b = a;
  EXPECT_EQ(b.Type(), VT_BSTR);
  EXPECT_NE(a->bstrVal, b->bstrVal);
  EXPECT_EQ(std::u16string_view(b->bstrVal), u"hello");
  VariantClear(b.Get());
  EXPECT_EQ(b.Type(), VT_EMPTY);
  EXPECT_EQ(std::u16string_view(a->bstrVal), u"hello");
}

// obj starts at one reference; the explicit AddRef for v makes two and the copy three, and both
// destructors release back down to one.
TEST(Variant, InterfacesAreCountedByCopyAndClear) {
  Counted obj;
  {
    com::Variant v;
    v->vt = VT_DISPATCH;
    v->pdispVal = &obj;
    obj.AddRef();
    com::Variant copy = v;
    EXPECT_EQ(obj.refs, 3u);
  }
  EXPECT_EQ(obj.refs, 1u);
}

// With VT_BYREF the variant points at the caller's BSTR, so clearing it must not free the target.
TEST(Variant, ClearLeavesByReferenceTargetsAlone) {
  BSTR target = SysAllocString(u"kept");
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR | VT_BYREF;
  v.pbstrVal = &target;
  VariantClear(&v);
  EXPECT_EQ(std::u16string_view(target), u"kept");
  // A copy of the reference refers to the same storage; an indirect copy owns a value.
  v.vt = VT_BSTR | VT_BYREF;
  v.pbstrVal = &target;
  com::Variant ind;
  // VariantCopyInd follows the reference and copies the string into a new BSTR that ind owns.
  ASSERT_EQ(VariantCopyInd(ind.Get(), &v), S_OK);
  EXPECT_EQ(ind.Type(), VT_BSTR);
  EXPECT_NE(ind->bstrVal, target);
  // The test frees target itself, since neither the clear nor the indirect copy took ownership of
  // it.
  SysFreeString(target);
}

TEST(Variant, CopiesArraysDeeply) {
  // A two-element vector of BSTRs in which only index 1 is set; SafeArrayPutElement stores its own
  // copy of the temporary BStr's string.
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG i = 1;
  SafeArrayPutElement(sa, &i, com::BStr(u"two").Get());
  com::Variant a = com::Variant::FromArray(VT_BSTR, sa);
  com::Variant b = a;
  // A deep copy gives b a separate array, and the element read from it is a fresh BSTR that the
  // caller frees.
  EXPECT_NE(a->parray, b->parray);
  BSTR got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(b->parray, &i, &got), S_OK);
  EXPECT_EQ(std::u16string_view(got), u"two");
  SysFreeString(got);
}

struct ChangeCase {
  const char* name;
  com::Variant from;
  VARTYPE to;
  USHORT flags;
  HRESULT hr;
  // Successful results are compared after converting the output back to text.
  std::u16string text;  // expected text, or the expected number as text
};

// Numbers are range-checked, halves round to even (2.5 gives 2, 3.5 gives 4), VT_EMPTY becomes 0
// or empty text, and true becomes "True" only with VARIANT_ALPHABOOL and "-1" without it.
TEST(Variant, ChangeTypeTable) {
  com::Variant big = com::Variant::FromI4(40000);
  com::Variant half;
  half->vt = VT_R8;
  half->dblVal = 2.5;
  com::Variant threeHalves;
  threeHalves->vt = VT_R8;
  threeHalves->dblVal = 3.5;
  const ChangeCase cases[] = {
      {"I4 to text", com::Variant::FromI4(-42), VT_BSTR, 0, S_OK, u"-42"},
      {"text to I4", com::Variant::FromText(u" 17 "), VT_I4, 0, S_OK, u"17"},
      {"text not a number", com::Variant::FromText(u"abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, u""},
      {"empty text", com::Variant::FromText(u""), VT_I4, 0, DISP_E_TYPEMISMATCH, u""},
      {"I4 too big for I2", big, VT_I2, 0, DISP_E_OVERFLOW, u""},
      {"I4 to UI1 overflow", com::Variant::FromI4(256), VT_UI1, 0, DISP_E_OVERFLOW, u""},
      {"negative to UI1", com::Variant::FromI4(-1), VT_UI1, 0, DISP_E_OVERFLOW, u""},
      {"bool to text, words", com::Variant::FromBool(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK,
       u"True"},
      {"bool to text, number", com::Variant::FromBool(true), VT_BSTR, 0, S_OK, u"-1"},
      {"word to bool", com::Variant::FromText(u"false"), VT_BOOL, 0, S_OK, u"0"},
      {"number text to bool", com::Variant::FromText(u"5"), VT_BOOL, 0, S_OK, u"-1"},
      {"halves round to even 2.5", half, VT_I4, 0, S_OK, u"2"},
      {"halves round to even 3.5", threeHalves, VT_I4, 0, S_OK, u"4"},
      {"empty to I4", com::Variant(), VT_I4, 0, S_OK, u"0"},
      {"empty to text", com::Variant(), VT_BSTR, 0, S_OK, u""},
      {"text to dispatch", com::Variant::FromText(u"x"), VT_DISPATCH, 0, DISP_E_TYPEMISMATCH, u""},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    com::Variant out;
    HRESULT hr = VariantChangeType(out.Get(), c.from.Get(), c.flags, c.to);
    EXPECT_EQ(hr, c.hr);
    if (FAILED(hr)) {
      // A failed conversion leaves the output empty rather than partly filled.
      EXPECT_EQ(out.Type(), VT_EMPTY);
      continue;
    }
    EXPECT_EQ(out.Type(), c.to);
    com::Variant text;
    ASSERT_EQ(VariantChangeType(text.Get(), out.Get(), 0, VT_BSTR), S_OK);
    // An empty BSTR may be null, so a null pointer is read as empty text and the length comes from
    // SysStringLen.
    std::u16string got(text->bstrVal ? text->bstrVal : u"", SysStringLen(text->bstrVal));
    EXPECT_EQ(got, c.text);
  }
}

TEST(Variant, ChangeTypeInPlaceAndFromReference) {
  com::Variant v = com::Variant::FromText(u"123");
  // Source and destination are the same variant here, so the string is replaced by the number in
  // place.
  ASSERT_EQ(VariantChangeType(v.Get(), v.Get(), 0, VT_I4), S_OK);
  EXPECT_EQ(v->lVal, 123);
  LONG n = 7;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &n;
  com::Variant text;
  // The source is read through its pointer, giving the text of n.
  ASSERT_EQ(VariantChangeType(text.Get(), &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string_view(text->bstrVal), u"7");
}
