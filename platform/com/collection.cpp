/*
 * Implements a scriptable collection, handed out by CreateCollection as an IDispatch, that keeps
 * an ordered list of VARIANT values, each with an optional text key compared without regard to
 * case. Its dispatch type information comes from a type library embedded as bytes and is loaded
 * once through gCollectionTypeInfo. Add copies the item in and refuses a key already in use; Item
 * and Remove both find their element through Locate, which takes a 1-based number or a key.
 * Failures are posted with SetError, so callers get a description along with the HRESULT.
 */
#include "com/collection.h"

#include <atomic>
#include <cwctype>
#include <string>
#include <vector>

#include "collection_lib.h"  // generated from collection_lib.idl
#include "com/dispatch.h"
#include "com/errorinfo.h"
#include "com/out_param.h"
#include "com/ptr.h"
#include "com/ref_count.h"

extern const unsigned char ComCollectionTypeLib[];
extern const std::size_t ComCollectionTypeLib_size;

namespace com {

namespace {

// QueryInterface tests only IID__Collection, so the two IIDs must be one value for requests for
// IID_Collection to succeed.
static_assert(IID__Collection == IID_Collection);

TypeInfoHolder gCollectionTypeInfo(IID__Collection,
                                   TypeInfoHolder::FromMemory(ComCollectionTypeLib,
                                                              ComCollectionTypeLib_size));

// ASCII letters are shifted by 32 and other characters go through towlower, so "NAME" and "name"
// fold to the same key. The non-ASCII result follows the current C locale.
std::u16string Fold(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    c = c < 0x80 ? static_cast<char16_t>((c >= 'A' && c <= 'Z') ? c + 32 : c)
                 : static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

class Collection final : public DispatchImpl<_Collection, &gCollectionTypeInfo> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID__Collection) {
      *ppv = static_cast<_Collection*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.Add(); }
  ULONG STDMETHODCALLTYPE Release() override { return refs_.Release(this); }

  HRESULT STDMETHODCALLTYPE Item(VARIANT index, VARIANT* result) override {
    if (!result) return E_POINTER;
    // The result is set to empty first, so it is defined even when Locate fails.
    VariantInit(result);
    size_t at = 0;
    HRESULT hr = Locate(index, &at);
    if (FAILED(hr)) return hr;
    // The caller gets its own copy; the stored entry stays in the collection.
    return VariantCopy(result, items_[at].value.Get());
  }

  HRESULT STDMETHODCALLTYPE Add(VARIANT item, VARIANT key) override {
    std::u16string text;
    bool hasKey = false;
    HRESULT hr = KeyText(key, &text, &hasKey);
    if (FAILED(hr)) return hr;
    std::u16string folded = Fold(text);
    // Only keyed entries are compared, so any number of unkeyed items may coexist. Add(x, "Name")
    // followed by Add(y, "NAME") fails with COLLECTION_E_DUPLICATEKEY.
    if (hasKey)
      for (const auto& e : items_)
        if (e.hasKey && e.folded == folded)
          return SetError(COLLECTION_E_DUPLICATEKEY,
                          u"This key is already associated with an element of this collection");
    Entry e;
    if (FAILED(hr = VariantCopyInd(e.value.Put(), &item))) return hr;
    e.hasKey = hasKey;
    e.folded = std::move(folded);
    items_.push_back(std::move(e));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_Count(LONG* result) override {
    return com::ReturnValue(static_cast<LONG>(items_.size()), result);
  }

  HRESULT STDMETHODCALLTYPE Remove(VARIANT index) override {
    size_t at = 0;
    HRESULT hr = Locate(index, &at);
    if (FAILED(hr)) return hr;
    // Later entries move down one slot, so their numeric indexes drop by one.
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(at));
    return S_OK;
  }

 private:
  struct Entry {
    Variant value;
    bool hasKey = false;
    // Only the folded form of the key is stored; the original spelling is not kept.
    std::u16string folded;
  };

  static const VARIANT* Plain(const VARIANT& v) {
    // Unwraps one level of a by-reference VARIANT; a null pointer falls back to the outer VARIANT
    // itself.
    return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? v.pvarVal : &v;
  }

  // A key is text; absent, empty and empty text all mean no key.
  static HRESULT KeyText(const VARIANT& key, std::u16string* text, bool* hasKey) {
    const VARIANT* k = Plain(key);
    *hasKey = false;
    // An omitted optional argument arrives as VT_ERROR carrying DISP_E_PARAMNOTFOUND.
    if (k->vt == VT_EMPTY || (k->vt == VT_ERROR && k->scode == DISP_E_PARAMNOTFOUND)) return S_OK;
    if (k->vt == VT_BSTR || k->vt == (VT_BYREF | VT_BSTR)) {
      BSTR b = k->vt == VT_BSTR ? k->bstrVal : *k->pbstrVal;
      text->assign(b ? b : u"", SysStringLen(b));
      *hasKey = !text->empty();
      return S_OK;
    }
    return SetError(DISP_E_TYPEMISMATCH, u"A collection key must be text");
  }

  // The position named by a 1-based index or by a key.
  HRESULT Locate(const VARIANT& index, size_t* at) const {
    const VARIANT* v = Plain(index);
    // Text is always treated as a key, never as a number: Item("2") looks for the key "2", not the
    // second element.
    if (v->vt == VT_BSTR || v->vt == (VT_BYREF | VT_BSTR)) {
      BSTR b = v->vt == VT_BSTR ? v->bstrVal : *v->pbstrVal;
      std::u16string folded = Fold(std::u16string_view(b ? b : u"", SysStringLen(b)));
      for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].hasKey && items_[i].folded == folded) {
          *at = i;
          return S_OK;
        }
      return SetError(COLLECTION_E_UNKNOWNKEY, u"No element of this collection has the key \"" +
                                                   std::u16string(b ? b : u"", SysStringLen(b)) +
                                                   u"\"");
    }
    Variant n;
    // Any type convertible to a 4-byte integer is accepted as an index, so doubles and shorts work
    // too.
    if (FAILED(VariantChangeType(n.Get(), v, 0, VT_I4)))
      return SetError(DISP_E_TYPEMISMATCH, u"A collection index is a number or a key");
    LONG i = n->lVal;
    // With 3 items, index 1 maps to slot 0 and index 3 to slot 2, while index 4 or 0 reports
    // "Index 4 is out of range (the collection has 3 items)".
    if (i < 1 || static_cast<size_t>(i) > items_.size())
      return SetError(COLLECTION_E_BADINDEX, "Index " + std::to_string(i) +
                                                 " is out of range (the collection has " +
                                                 std::to_string(items_.size()) + " items)");
    *at = static_cast<size_t>(i - 1);
    return S_OK;
  }

  com::RefCount refs_;
  std::vector<Entry> items_;
};

}  // namespace

HRESULT CreateCollection(IDispatch** collection) {
  if (!collection) return E_POINTER;
  *collection = new Collection();
  return S_OK;
}

}  // namespace com
