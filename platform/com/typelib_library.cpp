// ITypeLib over a loaded library: its types, their names and documentation.
#include "com/activation.h"
#include "com/bstr.h"
#include "com/strings.h"
#include "com/typelib.h"
#include "com/typelib_impl.h"

namespace com::detail {

// The model is moved in before any TypeInfoImpl takes the address of its entry. Every TypeInfoImpl
// exists before any is completed, since Complete builds references between the library's types.
// Those entry addresses stay valid only while types is not resized.
TypeLibImpl::TypeLibImpl(tlb::Library model) : model_(std::move(model)) {
  attr_.guid = model_.libid;
  attr_.lcid = model_.lcid;
  attr_.syskind = SYS_WIN64;
  attr_.wMajorVerNum = model_.major;
  attr_.wMinorVerNum = model_.minor;
  attr_.wLibFlags = model_.libFlags;
  for (UINT i = 0; i < model_.types.size(); ++i)
    infos_.push_back(std::make_unique<TypeInfoImpl>(this, i, &model_.types[i]));
  for (auto& i : infos_) i->Complete();
}

int TypeLibImpl::IndexOf(const std::string& name) const {
  // Uses an exact, case-sensitive match. When two names are equal, the first one wins.
  for (size_t i = 0; i < model_.types.size(); ++i)
    if (model_.types[i].name == name) return static_cast<int>(i);
  return -1;
}

HRESULT TypeLibImpl::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ITypeLib) {
    *ppv = static_cast<ITypeLib*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG TypeLibImpl::AddRef() { return ++refs_; }

ULONG TypeLibImpl::Release() {
  ULONG n = --refs_;
  // A permanent library is never deleted, even when its count reaches zero.
  if (n == 0 && !permanent_) delete this;
  return n;
}

UINT TypeLibImpl::GetTypeInfoCount() { return static_cast<UINT>(infos_.size()); }

HRESULT TypeLibImpl::GetTypeInfo(UINT index, ITypeInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = nullptr;
  if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
  // The library's count is raised before a pointer into infos_ is handed out.
  AddRef();
  *info = infos_[index].get();
  return S_OK;
}

HRESULT TypeLibImpl::GetTypeInfoType(UINT index, TYPEKIND* kind) {
  if (!kind) return E_INVALIDARG;
  if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
  *kind = KindOf(model_.types[index]);
  return S_OK;
}

HRESULT TypeLibImpl::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = nullptr;
  for (size_t i = 0; i < model_.types.size(); ++i)
    if (model_.types[i].guid == guid) {
      AddRef();
      *info = infos_[i].get();
      return S_OK;
    }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeLibImpl::GetLibAttr(TLIBATTR** attr) {
  if (!attr) return E_INVALIDARG;
  *attr = &attr_;
  return S_OK;
}

HRESULT TypeLibImpl::GetTypeComp(ITypeComp** comp) {
  if (comp) *comp = nullptr;
  return E_NOTIMPL;
}

HRESULT TypeLibImpl::GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext,
                                      BSTR* helpFile) {
  const std::string *n = &model_.name, *h = &model_.help;
  // Index -1 asks for the library's own name and help. Empty text comes back as a null BSTR.
  if (index != -1) {
    if (index < 0 || static_cast<size_t>(index) >= model_.types.size())
      return TYPE_E_ELEMENTNOTFOUND;
    n = &model_.types[index].name;
    h = &model_.types[index].help;
  }
  if (name) *name = MakeBstr(*n);
  if (doc) *doc = MakeBstr(*h);
  if (helpContext) *helpContext = 0;
  if (helpFile) *helpFile = nullptr;
  return S_OK;
}

HRESULT TypeLibImpl::IsName(LPOLESTR name, ULONG, BOOL* found) {
  if (!name || !found) return E_INVALIDARG;
  *found = FALSE;
  // The hash is not used. The name is compared case-insensitively with every type name and every
  // function name of every type.
  for (const auto& t : model_.types) {
    if (NameEquals(t.name, name)) *found = TRUE;
    for (const auto& f : t.functions)
      if (NameEquals(f.name, name)) *found = TRUE;
  }
  return S_OK;
}

HRESULT TypeLibImpl::FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT* found) {
  // Reports nothing found before returning E_NOTIMPL.
  if (found) *found = 0;
  return E_NOTIMPL;
}

void TypeLibImpl::ReleaseTLibAttr(TLIBATTR*) {}

}  // namespace com::detail
