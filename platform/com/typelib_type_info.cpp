// ITypeInfo over one type of a loaded library: descriptions, names, identities and Invoke.
#include "com/activation.h"
#include "com/bstr.h"
#include "com/strings.h"
#include "com/typelib.h"
#include "com/typelib_impl.h"

namespace com::detail {
namespace {

// Method-table slots of an interface, its bases' included.
unsigned SlotCount(const tlb::Library& model, const std::string& name) {
  // The two standard interfaces get fixed counts, 3 and 7, because their entries in the standard
  // library list no functions.
  if (name == "IUnknown") return 3;
  if (name == "IDispatch") return 7;
  const tlb::TypeEntry* t = model.Find(name);
  if (!t || t->kind != tlb::Kind::Interface) return 0;
  // The last listed function's slot decides the count. An interface deriving from IDispatch with
  // functions in slots 7 and 8 gets 9. An interface with no functions of its own takes its base's
  // count, and a name that is not found or is not an interface gives 0.
  if (!t->functions.empty()) return t->functions.back().slot + 1u;
  return SlotCount(model, t->base);
}

}  // namespace

TypeInfoImpl::TypeInfoImpl(TypeLibImpl* lib, UINT index, const tlb::TypeEntry* entry)
    : lib_(lib), index_(index), entry_(entry) {}

// Builds the description from chain[from] outwards and keeps each node in typeDescs_. For example,
// the chain {VT_PTR, VT_BSTR} gives a VT_PTR node whose lptdesc is a VT_BSTR node. A
// VT_USERDEFINED node instead records the named type's index in this library as its hreftype.
TYPEDESC* TypeInfoImpl::MakeTypeDesc(const tlb::Type& t, size_t from) {
  TYPEDESC& d = typeDescs_.emplace_back();
  d.vt = t.chain[from];
  if ((d.vt == VT_PTR || d.vt == VT_SAFEARRAY) && from + 1 < t.chain.size())
    d.lptdesc = MakeTypeDesc(t, from + 1);
  else if (d.vt == VT_USERDEFINED)
    d.hreftype = static_cast<HREFTYPE>(lib_->IndexOf(t.userType));
  return &d;
}

// Fills the cached TYPEATTR, plus one FUNCDESC and one call plan for each function. GetTypeAttr,
// GetFuncDesc and Invoke hand these out, and until this runs, funcs_ and plans_ are empty.
void TypeInfoImpl::Complete() {
  const tlb::Library& model = lib_->Model();
  attr_.guid = entry_->guid;
  attr_.lcid = model.lcid;
  attr_.memidConstructor = MEMBERID_NIL;
  attr_.memidDestructor = MEMBERID_NIL;
  attr_.cbSizeInstance = sizeof(void*);
  attr_.typekind = KindOf(*entry_);
  attr_.cFuncs = static_cast<WORD>(entry_->functions.size());
  attr_.cbAlignment = alignof(void*);
  attr_.wTypeFlags = entry_->typeFlags;
  attr_.wMajorVerNum = model.major;
  attr_.wMinorVerNum = model.minor;
  switch (entry_->kind) {
    case tlb::Kind::Interface:
      // Every interface except IUnknown names exactly one base, which GetRefTypeOfImplType
      // resolves.
      attr_.cImplTypes = entry_->guid == IID_IUnknown ? 0 : 1;
      // For example, 9 slots with 8-byte pointers give a 72-byte table.
      attr_.cbSizeVft = static_cast<WORD>(SlotCount(model, entry_->name) * sizeof(void*));
      break;
    case tlb::Kind::Alias:
      attr_.tdescAlias.vt = VT_USERDEFINED;
      attr_.tdescAlias.hreftype = static_cast<HREFTYPE>(lib_->IndexOf(entry_->aliasOf));
      break;
    case tlb::Kind::CoClass:
      attr_.cImplTypes = static_cast<WORD>(entry_->impls.size());
      break;
  }
  funcs_.resize(entry_->functions.size());
  plans_.resize(entry_->functions.size());
  for (size_t i = 0; i < entry_->functions.size(); ++i) {
    const tlb::Function& f = entry_->functions[i];
    FuncInfo& fi = funcs_[i];
    fi.params.resize(f.params.size());
    for (size_t p = 0; p < f.params.size(); ++p) {
      fi.params[p].tdesc = *MakeTypeDesc(f.params[p].type);
      fi.params[p].paramdesc.wParamFlags = f.params[p].flags;
    }
    FUNCDESC& d = fi.desc;
    d.memid = f.memid;
    // This points into fi.params, so that vector must stay unchanged after this loop; a function
    // without parameters gets a null list.
    d.lprgelemdescParam = fi.params.empty() ? nullptr : fi.params.data();
    d.funckind = FUNC_PUREVIRTUAL;
    d.invkind = f.invkind;
    d.callconv = CC_STDCALL;
    d.cParams = static_cast<SHORT>(f.params.size());
    d.cParamsOpt = 0;
    // The byte offset of the function's slot; for example, slot 7 gives 56 with 8-byte pointers.
    d.oVft = static_cast<SHORT>(f.slot * sizeof(void*));
    d.elemdescFunc.tdesc = *MakeTypeDesc(f.result);
    d.wFuncFlags = f.funcFlags;
    // Invoke dispatches through the plans built here, looking them up by member id.
    BuildCallPlan(model, f, &plans_[i]);
  }
}

// A property's getter and setter share one member id, so the function listed first wins.
const tlb::Function* TypeInfoImpl::FindFunction(MEMBERID memid) const {
  for (const auto& f : entry_->functions)
    if (f.memid == memid) return &f;
  return nullptr;
}

HRESULT TypeInfoImpl::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Only IUnknown and ITypeInfo are answered, and the reference taken is the library's.
  if (riid == IID_IUnknown || riid == IID_ITypeInfo) {
    *ppv = static_cast<ITypeInfo*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// A type information lives as long as its library.
ULONG TypeInfoImpl::AddRef() { return lib_->AddRef(); }
ULONG TypeInfoImpl::Release() { return lib_->Release(); }

// Hands out the cached description built by Complete, which lives as long as the library does.
HRESULT TypeInfoImpl::GetTypeAttr(TYPEATTR** attr) {
  if (!attr) return E_INVALIDARG;
  *attr = &attr_;
  return S_OK;
}

HRESULT TypeInfoImpl::GetTypeComp(ITypeComp** comp) {
  if (comp) *comp = nullptr;
  return E_NOTIMPL;
}

HRESULT TypeInfoImpl::GetFuncDesc(UINT index, FUNCDESC** desc) {
  if (!desc) return E_INVALIDARG;
  *desc = nullptr;
  // The index counts functions in listing order, not member ids.
  if (index >= funcs_.size()) return TYPE_E_ELEMENTNOTFOUND;
  *desc = &funcs_[index].desc;
  return S_OK;
}

HRESULT TypeInfoImpl::GetVarDesc(UINT, VARDESC** desc) {
  if (desc) *desc = nullptr;
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInfoImpl::GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) {
  if (!names || !count) return E_INVALIDARG;
  *count = 0;
  const tlb::Function* f = nullptr;
  // The getter first: its parameters are the property's indices, without the value.
  for (const auto& c : entry_->functions)
    if (c.memid == memid && (!f || c.invkind == INVOKE_PROPERTYGET)) f = &c;
  if (!f) return TYPE_E_ELEMENTNOTFOUND;
  // With room for no names, the call still succeeds and reports a count of 0.
  if (maxNames == 0) return S_OK;
  names[(*count)++] = MakeBstr(f->name);
  size_t n = f->params.size();
  // The last parameter of a put or putref is the assigned value and gets no name. For example, a
  // property Item whose getter takes (index, [retval] value) yields the names Item and index,
  // because the loop stops at the retval parameter.
  if (f->invkind == INVOKE_PROPERTYPUT || f->invkind == INVOKE_PROPERTYPUTREF) --n;
  for (size_t i = 0; i < n && *count < maxNames; ++i) {
    if (f->params[i].flags & PARAMFLAG_FRETVAL) break;
    names[(*count)++] = MakeBstr(f->params[i].name);
  }
  return S_OK;
}

HRESULT TypeInfoImpl::GetRefTypeOfImplType(UINT index, HREFTYPE* ref) {
  if (!ref) return E_INVALIDARG;
  // Only index 0 is valid, and never for IUnknown, whose cImplTypes is 0. A base defined in this
  // library gives its index. Otherwise, a base named IUnknown maps to the standard IUnknown
  // reference and any other name maps to the standard IDispatch one.
  if (entry_->kind == tlb::Kind::Interface && index == 0 && attr_.cImplTypes == 1) {
    int b = lib_->IndexOf(entry_->base);
    *ref = b >= 0                       ? static_cast<HREFTYPE>(b)
           : entry_->base == "IUnknown" ? kHrefIUnknown
                                        : kHrefIDispatch;
    return S_OK;
  }
  // A coclass's implemented interfaces are looked up by name, in the order they are listed.
  if (entry_->kind == tlb::Kind::CoClass && index < entry_->impls.size()) {
    *ref = static_cast<HREFTYPE>(lib_->IndexOf(entry_->impls[index].name));
    return S_OK;
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInfoImpl::GetImplTypeFlags(UINT index, INT* flags) {
  if (!flags) return E_INVALIDARG;
  if (entry_->kind == tlb::Kind::CoClass && index < entry_->impls.size()) {
    *flags = entry_->impls[index].flags;
    return S_OK;
  }
  if (entry_->kind == tlb::Kind::Interface && index == 0) {
    *flags = 0;
    return S_OK;
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInfoImpl::GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) {
  if (!names || !ids) return E_INVALIDARG;
  if (count == 0) return S_OK;
  for (UINT i = 0; i < count; ++i) ids[i] = MEMBERID_NIL;
  // The first name is matched against function names with NameEquals, and the first match fixes
  // the member id.
  const tlb::Function* f = nullptr;
  for (const auto& c : entry_->functions)
    if (NameEquals(c.name, names[0])) {
      f = &c;
      break;
    }
  if (!f) return DISP_E_UNKNOWNNAME;
  ids[0] = f->memid;
  HRESULT hr = S_OK;
  // Further names are parameters, numbered by position; any accessor of the member counts.
  for (UINT i = 1; i < count; ++i) {
    for (const auto& c : entry_->functions) {
      if (c.memid != f->memid) continue;
      // Example: the names {Read, count}, where Read's parameters are (channel, count), give the
      // ids {Read's memid, 1}. A name that matches no parameter keeps MEMBERID_NIL; the others are
      // still filled, and the call returns DISP_E_UNKNOWNNAME.
      for (size_t p = 0; p < c.params.size() && ids[i] == MEMBERID_NIL; ++p)
        if (NameEquals(c.params[p].name, names[i])) ids[i] = static_cast<MEMBERID>(p);
    }
    if (ids[i] == MEMBERID_NIL) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT TypeInfoImpl::Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr) {
  if (!instance) return E_INVALIDARG;
  // Only interfaces have call plans, so coclasses and aliases are refused.
  if (entry_->kind != tlb::Kind::Interface) return TYPE_E_BADMODULEKIND;
  return InvokePlanned(plans_, instance, memid, flags, params, result, excepinfo, argErr);
}

HRESULT TypeInfoImpl::GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext,
                                       BSTR* helpFile) {
  const std::string* n = &entry_->name;
  const std::string* h = &entry_->help;
  // MEMBERID_NIL documents the type itself. Any other id documents the first function with that
  // id, and an unknown id fails before any output is written.
  if (memid != MEMBERID_NIL) {
    const tlb::Function* f = FindFunction(memid);
    if (!f) return TYPE_E_ELEMENTNOTFOUND;
    n = &f->name;
    h = &f->help;
  }
  if (name) *name = MakeBstr(*n);
  if (doc) *doc = MakeBstr(*h);
  if (helpContext) *helpContext = 0;
  if (helpFile) *helpFile = nullptr;
  return S_OK;
}

HRESULT TypeInfoImpl::GetDllEntry(MEMBERID, INVOKEKIND, BSTR* dll, BSTR* name, WORD* ordinal) {
  if (dll) *dll = nullptr;
  if (name) *name = nullptr;
  if (ordinal) *ordinal = 0;
  return TYPE_E_BADMODULEKIND;
}

HRESULT TypeInfoImpl::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = nullptr;
  TypeInfoImpl* target = nullptr;
  // The standard references are tested before the index range, so they are never read as indices
  // into this library.
  if (ref == kHrefIUnknown || ref == kHrefIDispatch) {
    target = StandardTypeInfo(ref);
  } else if (ref < lib_->Model().types.size()) {
    target = lib_->Info(ref);
  }
  if (!target) return TYPE_E_ELEMENTNOTFOUND;
  // The caller receives its own reference, and through AddRef that reference holds the target's
  // library.
  target->AddRef();
  *info = target;
  return S_OK;
}

HRESULT TypeInfoImpl::AddressOfMember(MEMBERID, INVOKEKIND, void** address) {
  if (address) *address = nullptr;
  return E_NOTIMPL;
}

HRESULT TypeInfoImpl::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Only a coclass can be instantiated; its guid serves as the class id for an in-process
  // creation.
  if (entry_->kind != tlb::Kind::CoClass) return TYPE_E_BADMODULEKIND;
  return CoCreateInstance(entry_->guid, outer, CLSCTX_INPROC_SERVER, riid, ppv);
}

HRESULT TypeInfoImpl::GetMops(MEMBERID, BSTR* mops) {
  if (mops) *mops = nullptr;
  return S_OK;
}

HRESULT TypeInfoImpl::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
  if (lib) {
    // The reference handed out is the caller's to release.
    lib_->AddRef();
    *lib = lib_;
  }
  if (index) *index = index_;
  return S_OK;
}

// The descriptions belong to the type information; nothing to free per request.
void TypeInfoImpl::ReleaseTypeAttr(TYPEATTR*) {}
void TypeInfoImpl::ReleaseFuncDesc(FUNCDESC*) {}
void TypeInfoImpl::ReleaseVarDesc(VARDESC*) {}

}  // namespace com::detail
