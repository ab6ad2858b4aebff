// Fuzzes the type-library loader (files on disk that the registry names). A file that loads
// must be exactly what the writer makes of its model, and its type information must
// describe that model: counts, identities, parameter types and the references between
// types. Each loaded library is then registered in a private registry inside a transaction
// that is rolled back, found again by its identity, and unregistered.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "com/ptr.h"
#include "com/registry.h"
#include "com/strings.h"
#include "com/typelib.h"
#include "com/typelib_model.h"
#include "fuzz_support.h"
#include "targets.h"

namespace {

namespace tlb = com::tlb;

// Length of a description's chain: VT_PTR and VT_SAFEARRAY lead to the next link.
size_t ChainLength(const TYPEDESC& d) {
  // Counts every link, including the last. For example, VT_PTR to VT_SAFEARRAY to VT_I4 gives 3. A
  // null lptdesc ends the chain early.
  size_t n = 1;
  for (const TYPEDESC* t = &d; (t->vt == VT_PTR || t->vt == VT_SAFEARRAY) && t->lptdesc;
       t = t->lptdesc)
    ++n;
  return n;
}

// Follows the same links as ChainLength and returns the type that the pointers and arrays finally
// lead to.
const TYPEDESC& LastLink(const TYPEDESC& d) {
  const TYPEDESC* t = &d;
  while ((t->vt == VT_PTR || t->vt == VT_SAFEARRAY) && t->lptdesc) t = t->lptdesc;
  return *t;
}

// A type that names an interface must lead to that interface's type information.
void CheckType(ITypeInfo* info, const TYPEDESC& d, const tlb::Type& t, const std::string& where) {
  // The model keeps one VARTYPE per link, so the lengths compare directly and its last element is
  // the final type.
  FUZZ_CHECK(ChainLength(d) == t.chain.size(), where + ": type chain of the wrong length");
  const TYPEDESC& last = LastLink(d);
  FUZZ_CHECK(last.vt == t.chain.back(), where + ": type ends in the wrong type");
  // Only a user-defined type carries a reference to resolve.
  if (last.vt != VT_USERDEFINED) return;
  com::ComPtr<ITypeInfo> target;
  FUZZ_CHECK(SUCCEEDED(info->GetRefTypeInfo(last.hreftype, target.Put())),
             where + ": a named interface has no type information");
  if (!target) return;
  TYPEATTR* a = nullptr;
  // The result goes unchecked; a null attribute fails the check below.
  target->GetTypeAttr(&a);
  FUZZ_CHECK(a && (a->typekind == TKIND_INTERFACE || a->typekind == TKIND_DISPATCH),
             where + ": a named interface is no interface");
  target->ReleaseTypeAttr(a);
}

void CheckTypeInfo(ITypeLib* lib, UINT index, const tlb::TypeEntry& entry) {
  const std::string where = "type " + std::to_string(index) + " (" + entry.name + ")";
  com::ComPtr<ITypeInfo> info;
  FUZZ_CHECK(SUCCEEDED(lib->GetTypeInfo(index, info.Put())) && info, where + ": no type info");
  if (!info) return;
  TYPEATTR* attr = nullptr;
  FUZZ_CHECK(SUCCEEDED(info->GetTypeAttr(&attr)) && attr, where + ": no attributes");
  if (!attr) return;
  // The model's entry at the same index describes this type information.
  FUZZ_CHECK(attr->guid == entry.guid && attr->cFuncs == entry.functions.size(),
             where + ": attributes disagree with the file");
  // Copied before the release, after which `attr` must not be read.
  const WORD implTypes = attr->cImplTypes;
  info->ReleaseTypeAttr(attr);

  for (UINT f = 0; f < entry.functions.size(); ++f) {
    const tlb::Function& fn = entry.functions[f];
    const std::string at = where + ", function " + fn.name;
    FUNCDESC* d = nullptr;
    FUZZ_CHECK(SUCCEEDED(info->GetFuncDesc(f, &d)) && d, at + ": no description");
    if (!d) continue;
    FUZZ_CHECK(d->memid == fn.memid && d->invkind == fn.invkind &&
                   static_cast<size_t>(d->cParams) == fn.params.size(),
               at + ": description disagrees with the file");
    // Bounded by both counts, so a mismatch already reported does not read past the parameter
    // array.
    for (size_t p = 0; p < fn.params.size() && p < static_cast<size_t>(d->cParams); ++p)
      CheckType(info.Get(), d->lprgelemdescParam[p].tdesc, fn.params[p].type,
                at + ", parameter " + std::to_string(p));
    CheckType(info.Get(), d->elemdescFunc.tdesc, fn.result, at + ", result");
    info->ReleaseFuncDesc(d);

    // The names are those of one accessor of the member: the getter where there is one.
    size_t mostParams = 0;
    // GetNames returns the member's name and at most one name per parameter. The bound uses the
    // largest parameter count among the accessors sharing this member id: a getter with none and a
    // setter with one allow up to 2 names.
    for (const auto& other : entry.functions)
      if (other.memid == fn.memid) mostParams = std::max(mostParams, other.params.size());
    BSTR names[40] = {};
    UINT count = 0;
    // Only the first `count` slots are filled, and each of them is freed.
    if (SUCCEEDED(info->GetNames(fn.memid, names, 40, &count))) {
      FUZZ_CHECK(count >= 1 && count <= 1 + mostParams, at + ": wrong number of names");
      for (UINT i = 0; i < count && i < 40; ++i) SysFreeString(names[i]);
    }
    com::BStr name, doc;
    // The results of these lookups are not checked; the calls are only exercised.
    info->GetDocumentation(fn.memid, name.Put(), doc.Put(), nullptr, nullptr);
    std::u16string wide = com::Utf8ToUtf16(fn.name);
    // The same name is asked twice: the first is looked up as the member and the second as a
    // parameter name.
    LPOLESTR asked[2] = {wide.data(), wide.data()};
    MEMBERID ids[2] = {};
    info->GetIDsOfNames(asked, 2, ids);
  }
  // The loop goes one index past cImplTypes, so an out-of-range index is tried too. Indices
  // without a reference are skipped, and any reference returned must resolve.
  for (UINT i = 0; i < implTypes + 1u; ++i) {
    HREFTYPE ref = 0;
    INT flags = 0;
    info->GetImplTypeFlags(i, &flags);
    if (FAILED(info->GetRefTypeOfImplType(i, &ref))) continue;
    com::ComPtr<ITypeInfo> base;
    FUZZ_CHECK(SUCCEEDED(info->GetRefTypeInfo(ref, base.Put())),
               where + ": implemented type " + std::to_string(i) + " cannot be found");
  }
  com::ComPtr<ITypeLib> owner;
  UINT at = 0;
  info->GetContainingTypeLib(owner.Put(), &at);
  // The type information must name this library as its container, and this index as its place in
  // it.
  FUZZ_CHECK(owner.Get() == lib && at == index, where + ": wrong containing library");
}

// Begins a registry transaction when made and rolls it back when destroyed, so a registration made
// in CheckRegistration does not outlast the check, even on an early return.
class RolledBack {
 public:
  RolledBack() : begun_(com::registry::BeginTransaction() == ERROR_SUCCESS) {
    FUZZ_CHECK(begun_, "cannot begin a registry transaction: " + com::registry::LastErrorText());
  }
  ~RolledBack() {
    if (begun_) com::registry::RollbackTransaction();
  }

 private:
  bool begun_;
};

void CheckRegistration(ITypeLib* lib, const std::u16string& path) {
  TLIBATTR* attr = nullptr;
  lib->GetLibAttr(&attr);
  // The attributes are copied because the pointer must not be read after ReleaseTLibAttr.
  const TLIBATTR a = *attr;
  lib->ReleaseTLibAttr(attr);
  RolledBack transaction;
  HRESULT hr = RegisterTypeLib(lib, path.c_str(), nullptr);
  FUZZ_CHECK(SUCCEEDED(hr), "a loaded library cannot be registered");
  if (FAILED(hr)) return;
  com::BStr registered;
  // A lookup by identity, meaning GUID, version and locale, must give back the same path that was
  // registered.
  FUZZ_CHECK(SUCCEEDED(QueryPathOfRegTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid,
                                             registered.Put())) &&
                 registered.Get() && path == registered.Get(),
             "a registered library is not found by its identity");
  com::ComPtr<ITypeLib> again;
  FUZZ_CHECK(SUCCEEDED(LoadRegTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, again.Put())),
             "a registered library does not load by its identity");
  FUZZ_CHECK(
      SUCCEEDED(UnRegisterTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid, a.syskind)),
      "a registered library cannot be unregistered");
  // After unregistering, the same lookup must fail.
  FUZZ_CHECK(FAILED(QueryPathOfRegTypeLib(a.guid, a.wMajorVerNum, a.wMinorVerNum, a.lcid,
                                          registered.Put())),
             "an unregistered library is still found");
}

// Registrations go to a private registry rather than the system's own. FUZZ_INITIALIZE runs this
// once.
void Initialize() { fuzzing::UsePrivateRegistry(); }

int FuzzTypeLib(const uint8_t* data, size_t size) {
  // A file that starts as a shared library is loaded by the system's loader, not parsed here.
  if (size >= 4 && std::memcmp(data,
                               "\x7f"
                               "ELF",
                               4) == 0)
    return 0;
  // One memory file is made once and reused. It is truncated and rewritten for each input, so a
  // shorter input keeps no bytes from a longer one.
  static const int fd = memfd_create("typelib-fuzz", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    return 0;
  // The loader takes a path, and this path names the memory file through the process's own
  // descriptor table.
  const std::u16string path = com::Utf8ToUtf16("/proc/self/fd/" + std::to_string(fd));

  com::ComPtr<ITypeLib> lib;
  HRESULT hr = LoadTypeLib(path.c_str(), lib.Put());
  tlb::Library model;
  std::string why;
  // On rejection, `why` holds the deserializer's reason, which is shown if the loader disagrees.
  const bool wellFormed = tlb::Deserialize({data, size}, &model, &why);
  FUZZ_CHECK(SUCCEEDED(hr) == wellFormed, "the loader and the file format disagree: " + why);
  if (FAILED(hr) || !wellFormed) return 0;

  // The round trip must be exact: serializing the model gives back every byte of the input.
  FUZZ_CHECK(tlb::Serialize(model) == std::vector<uint8_t>(data, data + size),
             "a loaded library is not what its model writes");
  FUZZ_CHECK(lib->GetTypeInfoCount() == model.types.size(), "wrong number of types");
  for (UINT i = 0; i < model.types.size(); ++i) {
    CheckTypeInfo(lib.Get(), i, model.types[i]);
    com::BStr name;
    // The name lookups here are not checked, only exercised; the lookup by GUID must succeed.
    lib->GetDocumentation(static_cast<INT>(i), name.Put(), nullptr, nullptr, nullptr);
    std::u16string wide = com::Utf8ToUtf16(model.types[i].name);
    BOOL found = FALSE;
    lib->IsName(wide.data(), 0, &found);
    com::ComPtr<ITypeInfo> byGuid;
    FUZZ_CHECK(SUCCEEDED(lib->GetTypeInfoOfGuid(model.types[i].guid, byGuid.Put())),
               "a type is not found by its identity");
  }
  // Registration is tried only for libraries that both loaded and deserialized.
  CheckRegistration(lib.Get(), path);
  return 0;
}

}  // namespace

// Wrappers with external linkage for the registration macros below.
void InitializeTypeLibFuzz() { Initialize(); }
int FuzzTypeLibLoader(const uint8_t* data, size_t size) { return FuzzTypeLib(data, size); }
FUZZ_INITIALIZE(InitializeTypeLibFuzz)
FUZZ_TARGET(FuzzTypeLibLoader)
