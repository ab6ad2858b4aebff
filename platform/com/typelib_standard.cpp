// The standard library (stdole): IUnknown and IDispatch, which every interface derives from.
#include "com/activation.h"
#include "com/bstr.h"
#include "com/strings.h"
#include "com/typelib.h"
#include "com/typelib_impl.h"

namespace com::detail {

TypeInfoImpl* StandardTypeInfo(HREFTYPE ref) {
  // Described by identity, flags and method-table size; their members are the runtime's own.
  static TypeLibImpl* lib = [] {
    tlb::Library m;
    m.name = "stdole";
    m.libid = LIBID_stdole;
    m.major = 2;
    m.minor = 0;
    tlb::TypeEntry unk;
    unk.name = "IUnknown";
    unk.guid = IID_IUnknown;
    unk.typeFlags = TYPEFLAG_FHIDDEN;
    unk.base = "IUnknown";
    tlb::TypeEntry disp;
    disp.name = "IDispatch";
    disp.guid = IID_IDispatch;
    disp.typeFlags = TYPEFLAG_FDISPATCHABLE;
    disp.base = "IUnknown";
    m.types = {unk, disp};
    auto* l = new TypeLibImpl(std::move(m));
    l->MakePermanent();
    return l;
  }();
  return lib->Info(ref == kHrefIUnknown ? 0 : 1);
}

}  // namespace com::detail
