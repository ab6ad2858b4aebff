// Seeds of the type-library and resource targets: libraries made from models, as idlc
// writes them, and resource tables of a typical server library.
#include "com/guid.h"
#include "com/resource.h"
#include "com/typelib_model.h"
#include "seeds.h"

namespace fuzz_seeds {
namespace {

namespace tlb = com::tlb;

// The chain runs from the outside in: a pointer to BSTR is {VT_PTR, VT_BSTR}.
tlb::Type T(std::initializer_list<VARTYPE> chain, std::string userType = {}) {
  return {chain, std::move(userType)};
}

tlb::Function F(std::string name, MEMBERID memid, INVOKEKIND kind, uint16_t slot,
                std::vector<tlb::Param> params) {
  tlb::Function f;
  f.name = std::move(name);
  f.memid = memid;
  f.invkind = kind;
  f.slot = slot;
  f.params = std::move(params);
  // Every function here returns HRESULT and gets help text from its name, so "Add" carries "help
  // for Add".
  f.result = T({VT_HRESULT});
  f.help = "help for " + f.name;
  return f;
}

tlb::TypeEntry Interface(std::string name, GUID guid, std::string base, WORD flags) {
  tlb::TypeEntry t;
  t.kind = tlb::Kind::Interface;
  t.name = std::move(name);
  t.guid = guid;
  t.base = std::move(base);
  t.typeFlags = flags;
  return t;
}

// kRet marks a parameter as both out and retval, the shape a property getter's result takes.
constexpr USHORT kIn = PARAMFLAG_FIN, kOut = PARAMFLAG_FOUT,
                 kRet = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
constexpr WORD kDual = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;

// Serializes the model and copies its bytes into a string seed.
std::string Bytes(const tlb::Library& lib) {
  std::vector<uint8_t> b = tlb::Serialize(lib);
  return std::string(b.begin(), b.end());
}

// Little-endian: 0x0409 gives the bytes 0x09, 0x04.
std::string U16(uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string U32(uint32_t v) {
  return U16(static_cast<uint16_t>(v)) + U16(static_cast<uint16_t>(v >> 16));
}

std::string VersionBlock() {
  // The magic opens the block, followed by eight 16-bit version parts, file type, OS, language and
  // code page.
  std::string b = U32(kVersionMagic);
  for (uint16_t v : {1, 0, 0, 7, 1, 0, 0, 7}) b += U16(v);
  b += U32(VFT_DLL) + U32(VOS_NT_WINDOWS32) + U16(0x0409) + U16(1200);
  const std::pair<const char*, const char*> strings[] = {{"FileDescription", "Instrument I/O"},
                                                         {"FileVersion", "1.0.0.7"},
                                                         {"CompanyName", "Quorell \xc3\xa9"},
                                                         {"OLESelfRegister", ""}};
  // The count of pairs that follow must match the array's length, here 4.
  b += U32(4);
  // Key and value are each written as a 32-bit length then the bytes with no terminator; the empty
  // value writes a length of 0.
  for (const auto& [k, v] : strings)
    b += U32(static_cast<uint32_t>(std::string(k).size())) + k +
         U32(static_cast<uint32_t>(std::string(v).size())) + v;
  return b;
}

// One resource entry in the resource target's input.
std::string Entry(uint8_t kind, uint8_t id, const std::string& bytes) {
  // Kind byte, id byte, 16-bit length, then the bytes; the length wraps for content past 65535
  // bytes.
  return std::string(1, static_cast<char>(kind)) + static_cast<char>(id) +
         U16(static_cast<uint16_t>(bytes.size())) + bytes;
}

}  // namespace

// variety 2 gives the library header alone, 1 adds IPlain, IDerived, an alias and two more IThing
// functions, and any other value gives IThing and its coclass.
std::string MakeTypeLib(int variety) {
  tlb::Library lib;
  lib.name = "SeedLib";
  lib.libid = com::Guid("{95C74BE0-E1AA-46A8-A6A6-DEFCE039FCCA}");
  lib.major = 1;
  lib.minor = 2;
  lib.lcid = 0x409;
  lib.help = "Seed library";
  // Returns before any type is added, so the library has no types.
  if (variety == 2) return Bytes(lib);
  tlb::TypeEntry thing =
      Interface("IThing", com::Guid("{AFF8D8F8-CE0D-11D3-98BB-00108301CB39}"), "IDispatch", kDual);
  // Get and put of Name share member id 1 and differ only in invoke kind; slots 7 to 9 come after
  // IDispatch's seven.
  thing.functions = {F("Name", 1, INVOKE_PROPERTYGET, 7, {{"value", T({VT_PTR, VT_BSTR}), kRet}}),
                     F("Name", 1, INVOKE_PROPERTYPUT, 8, {{"value", T({VT_BSTR}), kIn}}),
                     F("Add", 2, INVOKE_FUNC, 9,
                       {{"a", T({VT_I4}), kIn},
                        {"b", T({VT_VARIANT}), kIn | PARAMFLAG_FOPT},
                        {"sum", T({VT_PTR, VT_I4}), kRet}})};
  lib.types.push_back(thing);
  if (variety == 1) {
    // This reference is used only before the next push_back, which may move the vector's elements.
    tlb::TypeEntry& t = lib.types.back();
    t.functions.push_back(F("Child", 3, INVOKE_PROPERTYGET, 10,
                            {{"child", T({VT_PTR, VT_PTR, VT_USERDEFINED}, "IThing"), kRet}}));
    t.functions.push_back(F("Take", 4, INVOKE_FUNC, 11,
                            {{"other", T({VT_PTR, VT_USERDEFINED}, "IThing"), kIn},
                             {"names", T({VT_PTR, VT_SAFEARRAY, VT_BSTR}), kIn | kOut},
                             {"data", T({VT_PTR, VT_VARIANT}), kOut}}));
    tlb::TypeEntry plain = Interface("IPlain", com::Guid("{56FED3AD-8CDB-45A2-9BCC-2FB10FEF533A}"),
                                     "IUnknown", TYPEFLAG_FOLEAUTOMATION);
    // IPlain derives from IUnknown, so its first own slot is 3.
    plain.functions = {F("Reset", 1, INVOKE_FUNC, 3, {})};
    lib.types.push_back(plain);
    tlb::TypeEntry derived =
        Interface("IDerived", com::Guid("{802DB2CB-90EA-11D4-98E1-00108301CB39}"), "IThing", kDual);
    // IDerived continues at slot 12, after IThing's Child and Take at 10 and 11.
    derived.functions = {F("More", 10, INVOKE_FUNC, 12, {})};
    lib.types.push_back(derived);
    tlb::TypeEntry alias;
    alias.kind = tlb::Kind::Alias;
    alias.name = "ThingAlias";
    alias.guid = com::Guid("{D13BFE71-79A8-48FF-B8FE-D62A56D3513E}");
    // The alias refers to its target by name, which resolves only because IThing is in the same
    // library.
    alias.aliasOf = "IThing";
    lib.types.push_back(alias);
  }
  tlb::TypeEntry coclass;
  coclass.kind = tlb::Kind::CoClass;
  coclass.name = "Thing";
  coclass.guid = com::Guid("{AFF8D8E1-CE0D-11D3-98BB-00108301CB39}");
  coclass.typeFlags = TYPEFLAG_FCANCREATE;
  // Added in every variety but 2, naming IThing as its default interface.
  coclass.impls = {{"IThing", IMPLTYPEFLAG_FDEFAULT}};
  lib.types.push_back(coclass);
  return Bytes(lib);
}

std::vector<Seed> TypeLibSeeds() {
  return {{"small", MakeTypeLib(0)}, {"every-kind", MakeTypeLib(1)}, {"empty", MakeTypeLib(2)}};
}

std::vector<Seed> ResourceSeeds() {
  // A registration script with a %MODULE% placeholder, stored as entry kind 0, id 101.
  const std::string script = "HKCR { Thing = s '%MODULE%' { val A = d 1 } }";
  // Each input opens with one byte before its entries, 0 in the first two seeds and 1 in the last;
  // the server library embeds variety 1 and a version block, while the odd entries repeat a kind
  // and id and carry broken UTF-8.
  return {
      {"server-library", std::string(1, '\0') + Entry(0, 101, script) +
                             Entry(1, 1, MakeTypeLib(1)) + Entry(2, 100, "Instrument I/O") +
                             Entry(2, 101, "caf\xc3\xa9 \xf0\x9f\x93\x88") +
                             Entry(3, 1, VersionBlock())},
      {"odd-entries", std::string(1, '\0') + Entry(2, 7, "bad \xc3 \xed\xa0\x80 utf-8") +
                          Entry(4, 7, "custom") + Entry(5, 7, "no type") +
                          Entry(2, 7, "second of the same number") + Entry(1, 2, "CTLB")},
      {"unknown-table", std::string(1, '\1') + Entry(2, 1, "never found")},
  };
}

}  // namespace fuzz_seeds
