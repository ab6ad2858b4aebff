// The add-in object as the host sees it: registration, resources, type library and its
// interface identities.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../server/registry_dump.h"
#include "Tavenor.h"
#include "addin_fixture.h"
#include "com/activation.h"
#include "com/module.h"
#include "com/ptr.h"
#include "com/registry.h"
#include "com/strings.h"
#include "com/typelib.h"
#include "com/variant.h"
#include "support/counted_dispatch.h"
#include "support/files.h"
#include "support/regsvr.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testing_registry::Dump;

using addintest::Text;

namespace {

using addintest::AddinObject;
using addintest::kLibrary;

// The class, current interface, earlier interface and library identities as registry text. They
// appear both as key names and as values in the expected dumps below.
const std::string kClsid = "{AA0B1EAC-E5DF-43AB-9D0B-04682B803B2E}";
const std::string kIid = "{65CF56B8-FDFE-4DAC-9782-5DB741184E3E}";
const std::string kOldIid = "{E7D85D4C-EE51-4B0E-939F-A9AB025D2D99}";
const std::string kLibid = "{52629604-E931-47EC-84C2-E202F1928DE0}";

// The expected lists are sorted before they are compared with Dump. The comparison is exact vector
// equality, so it only passes if Dump's lines come in sorted order.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Checks the keys and values under the class, the ProgID, both interface identities and the
// library. It then unregisters and checks that only this add-in's keys are removed.
TEST_F(AddinObject, RegistrationWritesTheLayoutAndUnregistrationTakesItAway) {
  // The module path in InprocServer32 and under the library's win64 key is expected as the
  // absolute, resolved path, so a relative kLibrary is made canonical to match.
  const std::string module = fs::canonical(kLibrary).string();
  const std::string c = "HKCR\\CLSID\\" + kClsid;
  // Each dumped line is either a key path or "key|name=s:value". An empty name stands for the
  // key's default value, as in "|=s:IScrivo Class" against "|ThreadingModel=s:Apartment".
  EXPECT_EQ(Dump(c), Sorted({
                         c,
                         c + "\\InprocServer32",
                         c + "\\InprocServer32|=s:" + module,
                         c + "\\InprocServer32|ThreadingModel=s:Apartment",
                         c + "\\ProgID",
                         c + "\\ProgID|=s:Tavenor.IScrivo",
                         c + "\\Programmable",
                         c + "\\TypeLib",
                         c + "\\TypeLib|=s:" + kLibid,
                         c + "\\Version",
                         c + "\\Version|=s:1.1",
                         c + "\\VersionIndependentProgID",
                         c + "\\VersionIndependentProgID|=s:Tavenor.IScrivo",
                         c + "|=s:IScrivo Class",
                     }));
  // Already written in sorted order: the '\\' of the CLSID subkey sorts before the '|' of the
  // default value, so no Sorted call is needed.
  const std::string p = "HKCR\\Tavenor.IScrivo";
  EXPECT_EQ(Dump(p), (std::vector<std::string>{p, p + "\\CLSID", p + "\\CLSID|=s:" + kClsid,
                                               p + "|=s:IScrivo Class"}));
  // Both interface identities name the type library; the earlier one forwards to the current.
  for (const auto& [iid, name] : {std::pair{kIid, "_IScrivo"}, {kOldIid, "IScrivo___v0"}}) {
    const std::string i = "HKCR\\Interface\\" + iid;
    std::vector<std::string> expected = {
        i,
        i + "\\ProxyStubClsid",
        i + "\\ProxyStubClsid32",
        i + "\\ProxyStubClsid32|=s:{00020424-0000-0000-C000-000000000046}",
        i + "\\ProxyStubClsid|=s:{00020424-0000-0000-C000-000000000046}",
        i + "\\TypeLib",
        i + "\\TypeLib|=s:" + kLibid,
        i + "\\TypeLib|Version=s:1.1",
        i + "|=s:" + name,
    };
    // Only the earlier identity carries a Forward subkey, whose default value names the current
    // interface.
    if (iid == kOldIid) {
      expected.push_back(i + "\\Forward");
      expected.push_back(i + "\\Forward|=s:" + kIid);
    }
    // The Forward lines were appended last, but "\\Forward" sorts before "\\ProxyStubClsid", so
    // the list must be sorted again before comparing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Dump(i), expected);
  }
  // The library is registered under its version 1.1. The key's default text is the library's
  // description, and the 0\\win64 subkey's default value is the module path.
  const std::string t = "HKCR\\TypeLib\\" + kLibid + "\\1.1";
  std::string text;
  ASSERT_EQ(com::registry::GetText(t, "", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "Scrivo 2 Add-in");
  ASSERT_EQ(com::registry::GetText(t + "\\0\\win64", "", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, module);

  // Shared keys and others' entries stay; everything of ours goes, also what was added
  // below our class key later.
  const std::string other = "HKCR\\Interface\\{00000000-1111-2222-3333-444444444444}";
  ASSERT_EQ(com::registry::SetText(other, "", "x"), ERROR_SUCCESS);
  ASSERT_EQ(com::registry::SetText(c + "\\AddedLater", "", "x"), ERROR_SUCCESS);
  // The second argument asks Regsvr to unregister. On failure its output is printed with the
  // status.
  auto r = testsupport::Regsvr(kLibrary, true);
  ASSERT_EQ(r.status, 0) << r.out;
  // The whole library key is expected gone, not just its 1.1 version subkey.
  for (const std::string& gone : {c, p, "HKCR\\Interface\\" + kIid, "HKCR\\Interface\\" + kOldIid,
                                  "HKCR\\TypeLib\\" + kLibid})
    EXPECT_FALSE(com::registry::KeyExists(gone)) << gone;
  EXPECT_TRUE(com::registry::KeyExists(other));
  // The shared parent key must survive even though its only entry from this add-in was removed.
  EXPECT_TRUE(com::registry::KeyExists("HKCR\\CLSID"));
  // Unregistering when nothing is left to remove must still end with status 0.
  r = testsupport::Regsvr(kLibrary, true);
  EXPECT_EQ(r.status, 0) << "unregistering twice: " << r.out;
  // The foreign key was deliberately kept by the unregistration, so the test removes it itself.
  com::registry::DeleteTree(other);
}

// Loads the library directly. It checks the four exported entry points, a REGISTRY resource and
// the version block's numbers and strings.
TEST_F(AddinObject, CarriesItsEntryPointsScriptAndVersionBlock) {
  void* handle = dlopen(kLibrary.c_str(), RTLD_NOW);
  ASSERT_TRUE(handle) << dlerror();
  for (const char* name :
       {"DllRegisterServer", "DllUnregisterServer", "DllGetClassObject", "DllCanUnloadNow"})
    EXPECT_TRUE(dlsym(handle, name)) << name;
  // A resource of type REGISTRY with id 101 must be present in the loaded module.
  EXPECT_TRUE(com::FindResource(handle, "REGISTRY", 101));
  auto v = com::ReadVersionInfo(handle);
  ASSERT_TRUE(v);
  // The same four-part number is expected for both file and product. It matches the text form
  // "1.00.0001" checked below.
  const WORD version[4] = {1, 0, 0, 1};
  EXPECT_TRUE(std::equal(version, version + 4, v->fileVersion));
  EXPECT_TRUE(std::equal(version, version + 4, v->productVersion));
  EXPECT_EQ(v->language, 0x0409);
  EXPECT_EQ(v->codePage, 0x04B0);
  EXPECT_EQ(v->fileType, 2u);  // a dynamic-link library
  EXPECT_EQ(v->fileVersionText, u"1.00.0001");
  EXPECT_EQ(v->productVersionText, u"1.00.0001");
  EXPECT_EQ(v->fileDescription, u"Scrivo 2 Add-in");
  EXPECT_EQ(v->comments, u"Scrivo 2 Add-in for the 7612A/13B");
  EXPECT_EQ(v->internalName, u"Tavenor");
  EXPECT_EQ(v->originalFilename, u"Tavenor.dll");
  EXPECT_EQ(v->productName, u"Quorell Scrivo 2.0 Add-in");
  // The version block must declare that the module registers itself.
  EXPECT_TRUE(v->oleSelfRegister);
  dlclose(handle);
}

// A member as one line: kind, name, DISPID, flags, parameters and help string.
std::string TypeText(const TYPEDESC& t) {
  // Maps a parameter's type to the text used in the expected lines. A pointer recurses and adds a
  // star, so a pointer to VT_DISPATCH gives "IDispatch**". Any other type gives "vt" plus its
  // number, so an unexpected type shows up in the mismatch.
  switch (t.vt) {
    case VT_PTR:
      return TypeText(*t.lptdesc) + "*";
    case VT_BSTR:
      return "BSTR";
    case VT_VARIANT:
      return "VARIANT";
    case VT_BOOL:
      return "VARIANT_BOOL";
    case VT_I4:
      return "long";
    case VT_DISPATCH:
      return "IDispatch*";
    case VT_HRESULT:
      return "HRESULT";
    default:
      return "vt" + std::to_string(t.vt);
  }
}

// Builds the one-line form of the function at index and stores its vtable slot in *slot. The slot
// is the byte offset oVft divided by the pointer size; for example, 56 with 8-byte pointers gives
// slot 7.
std::string Describe(ITypeInfo* info, UINT index, int* slot) {
  FUNCDESC* f = nullptr;
  // On failure *slot is left untouched, so the caller's 0 fails the slot check as well.
  if (info->GetFuncDesc(index, &f) != S_OK) return "no function";
  BSTR name = nullptr, help = nullptr;
  info->GetDocumentation(f->memid, &name, &help, nullptr, nullptr);
  // Indexed by invkind: 1 is a method, 2 a property get, 4 a put (let) and 8 a putref (set); the
  // other entries are unused.
  const char* kinds[] = {"", "method", "get", "", "let", "", "", "", "set"};
  char id[16];
  // The DISPID is printed as eight upper-case hex digits, for example 0x68030010.
  std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(f->memid));
  std::string s = std::string(kinds[f->invkind]) + " " + Text(name) + " " + id;
  if (f->wFuncFlags & FUNCFLAG_FHIDDEN) s += " hidden";
  s += " (";
  for (SHORT i = 0; i < f->cParams; ++i) {
    USHORT flags = f->lprgelemdescParam[i].paramdesc.wParamFlags;
    // Retval is tested first. Any parameter with the out flag but not retval is labelled "in-out",
    // as Execute's VARIANT* is.
    s += (i ? ", " : "") +
         std::string(flags & PARAMFLAG_FRETVAL ? "retval "
                     : flags & PARAMFLAG_FOUT  ? "in-out "
                                               : "") +
         TypeText(f->lprgelemdescParam[i].tdesc);
  }
  // The help text follows ") " even when it is empty, so members without help end in a space, as
  // in "let ActionType 0x6803000A (long) ".
  s += ") " + Text(help);
  *slot = f->oVft / static_cast<int>(sizeof(void*));
  info->ReleaseFuncDesc(f);
  return s;
}

TEST_F(AddinObject, TypeLibraryDescribesTheInterfaceMemberByMember) {
  auto o = Create();
  ASSERT_TRUE(o);
  com::ComPtr<ITypeInfo> info;
  // Asks for the object's first type information, with locale 0.
  ASSERT_EQ(o->GetTypeInfo(0, 0, info.Put()), S_OK);
  TYPEATTR* ta = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->guid, IID__IScrivo);
  const WORD wanted =
      TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION;
  // Masked so that further flags may be present; only these four are required.
  EXPECT_EQ(ta->wTypeFlags & wanted, wanted);
  // The member count is copied before ReleaseTypeAttr, after which ta must not be read.
  const WORD functions = ta->cFuncs;
  info->ReleaseTypeAttr(ta);

  // Listed in the type information's own order, which is not DISPID order: Execute, Version and
  // SupportedInstruments come last.
  const std::vector<std::string> expected = {
      "get PictureBMP 0x68030010 (retval IDispatch**) Returns a graphic representation of the "
      "screen as a picture.",
      "get HPPCLData 0x6803000F (retval VARIANT*) Returns a graphic representation in HPPCL data "
      "as returned by the instrument.",
      "get HPGL2Data 0x6803000E (retval VARIANT*) Returns a graphic representation in HPGL2 data "
      "format. This is typically the data returned by the instrument.",
      "get XYDescription 0x6803000D (retval BSTR*) Returns a comma delimeted string of x units, y "
      "units, x description and y description.",
      "get xyData 0x6803000C (retval VARIANT*) Returns an x,y pair of scaled data.",
      "set yData 0x6803000B (VARIANT) Returns the raw data that must be scaled with the preamble "
      "to make actual data.",
      "get yData 0x6803000B (retval VARIANT*) Returns the raw data that must be scaled with the "
      "preamble to make actual data.",
      "let ActionType 0x6803000A (long) ",
      "get ActionType 0x6803000A (retval long*) ",
      "let showDialog 0x68030009 (VARIANT_BOOL) Set to true to show the dialog when "
      "GetDataFromInstrument is executed.",
      "get showDialog 0x68030009 (retval VARIANT_BOOL*) Set to true to show the dialog when "
      "GetDataFromInstrument is executed.",
      "let RegistryKey 0x68030008 (BSTR) Sets the registry key for implementing persistance of "
      "the dialog properties in the registry.",
      "get Preamble 0x68030007 (retval VARIANT*) Returns the preamble used to scale the data.",
      "get BMPfilePath 0x68030006 (retval BSTR*) ",
      "get ModifiedMenuName 0x68030005 (retval BSTR*) The menu name used after a call to the "
      "Add-in. Can be the same as the MenuName property.",
      "method GetDataFromInstrument 0x60030012 () Initiates a graphical user interface dialog "
      "and gets the data from the instrument.",
      "get InstrumentModelNumber 0x68030004 (retval BSTR*) ",
      "get DataType 0x68030003 (retval long*) Indicates the type of data and the type of form "
      "that should be created by the application.",
      "let CountryCode 0x68030002 (long) Changes the language of the dialog box and messages.",
      "get MenuName 0x68030001 (retval BSTR*) The string used for the menu that selects the "
      "Add-In.",
      "get cancel 0x68030000 (retval VARIANT_BOOL*) Indicates user has canceled data retrieval "
      "or data is not available.",
      "method Execute 0x60030013 hidden (long, in-out VARIANT*, retval BSTR*) for expansion",
      "get Version 0x68030015 (retval BSTR*) ",
      "get SupportedInstruments 0x68030014 (retval BSTR*) Space delimited list of instrument "
      "model numbers supported by the Add-In.",
  };
  // Stops here on a count mismatch, so the loop never indexes past the end of expected.
  ASSERT_EQ(functions, expected.size());
  for (UINT i = 0; i < functions; ++i) {
    int slot = 0;
    EXPECT_EQ(Describe(info.Get(), i, &slot), expected[i]);
    // IUnknown's three methods and IDispatch's four fill slots 0 to 6. The 24 members therefore
    // take slots 7 to 30 in index order.
    EXPECT_EQ(slot, 7 + static_cast<int>(i)) << "after IUnknown and IDispatch, in order";
  }

  // The library: name, version, the earlier identity as a hidden alias, the creatable class.
  com::ComPtr<ITypeLib> lib;
  UINT index = 0;
  ASSERT_EQ(info->GetContainingTypeLib(lib.Put(), &index), S_OK);
  TLIBATTR* la = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
  EXPECT_EQ(la->guid, LIBID_Tavenor);
  EXPECT_EQ(la->wMajorVerNum, 1);
  EXPECT_EQ(la->wMinorVerNum, 1);
  lib->ReleaseTLibAttr(la);
  BSTR name = nullptr;
  // Index -1 asks for the documentation of the library itself rather than one of its types.
  ASSERT_EQ(lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "Tavenor");

  com::ComPtr<ITypeInfo> alias, coclass, target;
  // The earlier identity is a hidden alias. Its aliased type is user-defined, and resolving its
  // reference must lead to the current interface.
  ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IScrivo___v0, alias.Put()), S_OK);
  ASSERT_EQ(alias->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->typekind, TKIND_ALIAS);
  EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FHIDDEN);
  ASSERT_EQ(ta->tdescAlias.vt, VT_USERDEFINED);
  ASSERT_EQ(alias->GetRefTypeInfo(ta->tdescAlias.hreftype, target.Put()), S_OK);
  alias->ReleaseTypeAttr(ta);
  ASSERT_EQ(target->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->guid, IID__IScrivo);
  target->ReleaseTypeAttr(ta);
  ASSERT_EQ(alias->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "IScrivo___v0");

  // The class must be creatable and implement exactly one interface, marked as the default.
  ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_IScrivo, coclass.Put()), S_OK);
  ASSERT_EQ(coclass->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->typekind, TKIND_COCLASS);
  EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FCANCREATE);
  EXPECT_EQ(ta->cImplTypes, 1);
  coclass->ReleaseTypeAttr(ta);
  INT implFlags = 0;
  ASSERT_EQ(coclass->GetImplTypeFlags(0, &implFlags), S_OK);
  EXPECT_EQ(implFlags & IMPLTYPEFLAG_FDEFAULT, IMPLTYPEFLAG_FDEFAULT);
  ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "IScrivo");
}

// Queries for each of the four identities must return the object's own pointer. The earlier and
// current interface identities are therefore served by one and the same interface.
TEST_F(AddinObject, AnswersBothInterfaceIdentitiesWithTheSameInterface) {
  auto o = Create();
  ASSERT_TRUE(o);
  for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &IID__IScrivo, &IID_IScrivo___v0}) {
    IUnknown* p = nullptr;
    ASSERT_EQ(o->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
    EXPECT_EQ(p, static_cast<IUnknown*>(o.Get()));
    p->Release();
  }
  for (const IID* iid : {&IID_ISupportErrorInfo, &IID_IProvideClassInfo, &IID_IClassFactory}) {
    // Preset to a non-null value, so the check below shows that a failed query clears the out
    // pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(o->QueryInterface(*iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
  // Created under the earlier identity, the object works the same.
  com::ComPtr<IScrivo___v0> old;
  // Creates the object asking for the earlier identity and calls through that interface type.
  // Reading MenuName shows that calls made this way reach the same implementation.
  ASSERT_EQ(CoCreateInstance(CLSID_IScrivo, nullptr, CLSCTX_INPROC_SERVER, IID_IScrivo___v0,
                             old.PutVoid()),
            S_OK);
  BSTR menu = nullptr;
  ASSERT_EQ(old->get_MenuName(&menu), S_OK);
  EXPECT_EQ(Text(menu), "7612A/13B");
}

}  // namespace
