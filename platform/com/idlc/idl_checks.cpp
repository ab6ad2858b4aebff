/*
 * Validates parsed declarations before they become type-library entries. CheckSignature runs on
 * each method as the parser finishes it and rejects signatures that automation cannot call.
 * Resolve runs once the library block is read. It walks the types in declaration order to derive
 * dispatch flags, method-table slots and DISPIDs, then checks that every referenced type is an
 * interface of this library. Both report through FailAt, which throws, so the first failure ends
 * the run.
 */
#include "idl_checks.h"

#include "idl_lexer.h"

namespace idlc {

using namespace com::tlb;

void CheckSignature(const std::string& file, const Function& f, int line) {
  auto fail = [&](const std::string& why) { FailAt(file, line, why); };
  if (f.params.size() > 30) fail(f.name + ": too many parameters");
  for (size_t i = 0; i < f.params.size(); ++i) {
    const Param& p = f.params[i];
    // An interface pointer is the value itself; a pointer to it passes it by reference.
    const bool isInterface = !p.type.userType.empty();
    // TypeSpec's chain is the extra VT_PTRs followed by the base, and an interface base already
    // holds one pointer. So IFoo* is {VT_PTR, VT_USERDEFINED} with 0 extra pointers and IFoo** has
    // 1, while long* is {VT_PTR, VT_I4} with 1.
    const size_t pointers = p.type.chain.size() - (isInterface ? 2 : 1);
    bool isPtr = p.type.chain[0] == VT_PTR && pointers > 0;
    if (p.type.chain.back() == VT_VOID || p.type.chain.back() == VT_HRESULT)
      fail(f.name + ": parameter " + p.name + " has no automation type");
    // Catches long**, which is {VT_PTR, VT_PTR, VT_I4}. SAFEARRAY(long)* passes because its second
    // entry is VT_SAFEARRAY.
    if (!isInterface && p.type.chain.size() > 2 && p.type.chain[1] == VT_PTR)
      fail(f.name + ": parameter " + p.name + ": pointer to pointer is not an automation type");
    if (isInterface && (p.flags & PARAMFLAG_FIN) && (p.flags & PARAMFLAG_FOUT))
      fail(f.name + ": [in, out] interface parameter " + p.name + " is not supported");
    if ((p.flags & PARAMFLAG_FOUT) && !isPtr)
      fail(f.name + ": [out] parameter " + p.name + " must be a pointer");
    if (p.flags & PARAMFLAG_FRETVAL) {
      if (i + 1 != f.params.size()) fail(f.name + ": [retval] must be the last parameter");
      if (!(p.flags & PARAMFLAG_FOUT)) fail(f.name + ": [retval] must also be [out]");
    }
    // An [in] interface is passed as IFoo*, so an IFoo** marked [in] is rejected.
    if ((p.flags & PARAMFLAG_FIN) && isInterface && isPtr)
      fail(f.name + ": [in] interface parameter " + p.name + " takes the interface pointer");
    if ((p.flags & PARAMFLAG_FOPT) && p.type.chain.back() != VT_VARIANT)
      fail(f.name + ": only VARIANT parameters can be [optional]");
  }
  bool hasRetval = !f.params.empty() && (f.params.back().flags & PARAMFLAG_FRETVAL);
  // ins counts the parameters other than a trailing [retval]; a property put needs at least one of
  // them to carry the value.
  size_t ins = f.params.size() - (hasRetval ? 1 : 0);
  if (f.invkind == INVOKE_PROPERTYGET && !hasRetval)
    fail(f.name + ": a propget needs an [out, retval] parameter");
  if ((f.invkind == INVOKE_PROPERTYPUT || f.invkind == INVOKE_PROPERTYPUTREF) &&
      (hasRetval || ins == 0))
    fail(f.name + ": a property put takes the value as its last [in] parameter");
}

void Resolve(Declarations& d, com::tlb::Library* lib) {
  int line = 0;
  auto fail = [&](const std::string& why) { FailAt(d.file, line, why); };
  auto& types = d.types;
  // Holds the next free method-table slot per interface, seeded for the two standard bases. Any
  // other base is found only if it was declared, and so processed, earlier in the file.
  std::map<std::string, int> slots = {{"IUnknown", 3}, {"IDispatch", 7}};
  for (auto& t : types) {
    line = d.typeLine[t.name];
    if (t.kind == Kind::Interface) {
      auto b = slots.find(t.base);
      // FailAt throws, so b is never end() where it is used below.
      if (b == slots.end()) fail("interface " + t.name + ": unknown base " + t.base);
      if (t.base == "IDispatch") t.typeFlags |= TYPEFLAG_FDISPATCHABLE;
      // Dispatchability is inherited: a base processed earlier already carries the flag, so it
      // flows down chains such as IFoo : IBar : IDispatch.
      for (const auto& o : types)
        if (o.name == t.base && (o.typeFlags & TYPEFLAG_FDISPATCHABLE))
          t.typeFlags |= TYPEFLAG_FDISPATCHABLE;
      if ((t.typeFlags & TYPEFLAG_FDUAL) && !(t.typeFlags & TYPEFLAG_FDISPATCHABLE))
        fail("dual interface " + t.name + " must derive from IDispatch");
      // For example, IFoo : IDispatch with two methods takes slots 7 and 8, and an interface
      // deriving from IFoo then starts at 9.
      int slot = b->second;
      std::map<std::string, MEMBERID> byName;
      int autoIndex = 0;
      for (auto& f : t.functions) {
        f.slot = static_cast<uint16_t>(slot++);
        // Explicit [id]s are never replaced. Otherwise a name seen earlier in this interface, such
        // as a propget and propput pair, reuses that DISPID. A new name gets 0x60020000 plus its
        // position, so the third method gets 0x60020002 even when earlier methods had explicit
        // ids.
        if (f.memid == DISPID_UNKNOWN && !d.explicitIds.count(t.name + "." + f.name)) {
          auto n = byName.find(f.name);
          f.memid = n != byName.end() ? n->second : 0x60020000 + autoIndex;
        }
        ++autoIndex;
        // emplace keeps the first DISPID recorded for a name.
        byName.emplace(f.name, f.memid);
      }
      for (size_t i = 0; i < t.functions.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
          const auto &a = t.functions[i], &c = t.functions[j];
          // Reports at the line of the later of the two declarations.
          line = d.funcLines[t.name][i];
          if (a.name == c.name && a.invkind == c.invkind)
            fail(t.name + "." + a.name + " is declared twice with the same kind");
          if (a.memid == c.memid && a.name != c.name)
            fail(t.name + ": " + a.name + " and " + c.name + " share a DISPID");
          if (a.name == c.name && a.memid != c.memid)
            fail(t.name + "." + a.name + ": accessors of one property need one DISPID");
        }
      slots[t.name] = slot;
    }
  }
  for (const auto& t : types) {
    line = d.typeLine[t.name];
    // Only types declared in this file with Kind::Interface count; a forward reference never
    // becomes a type.
    auto isInterface = [&](const std::string& n) {
      for (const auto& o : types)
        if (o.name == n && o.kind == Kind::Interface) return true;
      return false;
    };
    for (size_t i = 0; i < t.functions.size(); ++i)
      for (const auto& p : t.functions[i].params)
        if (!p.type.userType.empty() && !isInterface(p.type.userType)) {
          line = d.funcLines[t.name][i];
          fail(t.functions[i].name + ": unknown type '" + p.type.userType + "'");
        }
    if (t.kind == Kind::Alias && !isInterface(t.aliasOf))
      fail("typedef " + t.name + ": " + t.aliasOf + " is not an interface of this library");
    for (const auto& i : t.impls)
      if (!isInterface(i.name)) fail("coclass " + t.name + ": unknown interface " + i.name);
  }
  // Leaves d.types moved-from.
  lib->types = std::move(types);
}

}  // namespace idlc
