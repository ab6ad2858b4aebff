// The converter component as clients see it: registration, class factory, aggregation,
// interface table, dispatch and unloading.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "../server/registry_dump.h"
#include "Rastova.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "com/module.h"
#include "com/ptr.h"
#include "com/registry.h"
#include "com/strings.h"
#include "com/typelib.h"
#include "rastova_fixture.h"
#include "support/registered_servers.h"
#include "support/regsvr.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "tiff_fixture.h"

namespace fs = std::filesystem;
using namespace rastovatest;
using testing_registry::Dump;
using testsupport::Quote;

namespace {

// Dump lists each key, then its values as "|name=s:data". The comparison is exact, so an extra or
// missing key or value fails. The module path is canonicalised because the registration writes the
// resolved absolute path.
TEST_F(RastovaTest, RegistrationWritesExactlyTheScriptsKeysAndTheTypeLibrary) {
  std::string module = fs::canonical(kLibrary).string();
  const std::string c = "HKCR\\CLSID\\" + kClsid;
  EXPECT_EQ(Dump(c), (std::vector<std::string>{
                         c,
                         c + "\\InprocServer32",
                         c + "\\InprocServer32|=s:" + module,
                         c + "\\InprocServer32|ThreadingModel=s:Apartment",
                         c + "\\ProgID",
                         c + "\\ProgID|=s:Rastova.TiffToBitmap.1",
                         c + "\\Programmable",
                         c + "\\TypeLib",
                         c + "\\TypeLib|=s:" + kLibid,
                         c + "\\VersionIndependentProgID",
                         c + "\\VersionIndependentProgID|=s:Rastova.TiffToBitmap",
                         c + "|=s:TiffToBitmap Class",
                     }));
  const std::string v1 = "HKCR\\Rastova.TiffToBitmap.1";
  EXPECT_EQ(Dump(v1), (std::vector<std::string>{v1, v1 + "\\CLSID", v1 + "\\CLSID|=s:" + kClsid,
                                                v1 + "|=s:TiffToBitmap Class"}));
  const std::string vi = "HKCR\\Rastova.TiffToBitmap";
  EXPECT_EQ(Dump(vi),
            (std::vector<std::string>{vi, vi + "\\CLSID", vi + "\\CLSID|=s:" + kClsid,
                                      vi + "\\CurVer", vi + "\\CurVer|=s:Rastova.TiffToBitmap.1",
                                      vi + "|=s:TiffToBitmap Class"}));
  std::string text;
  // The type library is registered under its version 1.0 key, with the library's title as the
  // default value.
  ASSERT_EQ(com::registry::GetText("HKCR\\TypeLib\\" + kLibid + "\\1.0", "", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "Rastova 1.0 Type Library");

  // Unregistration takes all of it away but the shared CLSID key.
  ASSERT_EQ(com::registry::SetText("HKCR\\CLSID\\{00000000-1111-2222-3333-444444444444}", "", "x"),
            ERROR_SUCCESS);
  // A subkey added under the class key is not in the script, yet it must go with the key on
  // unregistration.
  ASSERT_EQ(com::registry::SetText(c + "\\AddedLater", "", "x"), ERROR_SUCCESS);
  auto r = testsupport::Regsvr(kLibrary, true);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(com::registry::KeyExists(v1));
  EXPECT_FALSE(com::registry::KeyExists(vi));
  EXPECT_FALSE(com::registry::KeyExists(c));
  EXPECT_FALSE(com::registry::KeyExists("HKCR\\TypeLib\\" + kLibid));
  EXPECT_TRUE(com::registry::KeyExists("HKCR\\CLSID\\{00000000-1111-2222-3333-444444444444}"));
  // Unregistering when nothing is registered must still succeed.
  r = testsupport::Regsvr(kLibrary, true);
  EXPECT_EQ(r.status, 0) << "unregistering twice: " << r.out;
}

// Takes ownership of the BSTR and frees it, so each BSTR passed in must not be used again. A null
// BSTR becomes an empty string.
std::string Text(BSTR b) {
  std::string s = com::Utf16ToUtf8(std::u16string_view(b ? b : u"", SysStringLen(b)));
  SysFreeString(b);
  return s;
}

TEST_F(RastovaTest, CarriesItsScriptTypeLibraryStringAndVersionBlock) {
  Exports e = Load(kLibrary);
  ASSERT_TRUE(e.handle) << dlerror();
  // The registration script is resource 101 of type REGISTRY, and string 100 is the module name.
  EXPECT_TRUE(com::FindResource(e.handle, "REGISTRY", 101));
  EXPECT_EQ(com::LoadStringResource(e.handle, 100), std::u16string(u"Rastova"));

  auto v = com::ReadVersionInfo(e.handle);
  ASSERT_TRUE(v);
  const WORD version[4] = {1, 0, 0, 1};
  EXPECT_TRUE(std::equal(version, version + 4, v->fileVersion));
  EXPECT_TRUE(std::equal(version, version + 4, v->productVersion));
  EXPECT_EQ(v->language, 0x0409);
  EXPECT_EQ(v->codePage, 1200);
  EXPECT_EQ(v->fileType, 2u);  // a dynamic-link library
  EXPECT_EQ(v->fileOS, 0x40004u);
  EXPECT_EQ(v->fileVersionText, u"1, 0, 0, 1");
  EXPECT_EQ(v->productVersionText, u"1, 0, 0, 1");
  EXPECT_EQ(v->fileDescription, u"Rastova Module");
  EXPECT_EQ(v->productName, u"Rastova Module");
  EXPECT_EQ(v->internalName, u"Rastova");
  EXPECT_EQ(v->originalFilename, u"Rastova.DLL");
  EXPECT_EQ(v->companyName, u"");
  EXPECT_TRUE(v->oleSelfRegister);

  com::ComPtr<ITypeLib> lib;
  // Loads the type library straight from resource 1, without going through the registry.
  ASSERT_EQ(com::LoadTypeLibFromResource(e.handle, 1, lib.Put()), S_OK);
  TLIBATTR* la = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
  EXPECT_EQ(la->guid, LIBID_RASTOVALib);
  EXPECT_EQ(la->wMajorVerNum, 1);
  EXPECT_EQ(la->wMinorVerNum, 0);
  lib->ReleaseTLibAttr(la);
  BSTR name = nullptr, doc = nullptr;
  // Index -1 asks for the library's own name and documentation rather than a type's.
  ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "RASTOVALib");
  EXPECT_EQ(Text(doc), "Rastova 1.0 Type Library");

  com::ComPtr<ITypeInfo> coclass, itf;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_TiffToBitmap, coclass.Put()), S_OK);
  TYPEATTR* ta = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->typekind, TKIND_COCLASS);
  EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FCANCREATE);
  coclass->ReleaseTypeAttr(ta);
  ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "TiffToBitmap");
  EXPECT_EQ(Text(doc), "TiffToBitmap Class");

  ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_ITiffToBitmap, itf.Put()), S_OK);
  ASSERT_EQ(itf->GetTypeAttr(&ta), S_OK);
  EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FDUAL);
  EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
  itf->ReleaseTypeAttr(ta);
  ASSERT_EQ(itf->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "ITiffToBitmap");
  EXPECT_EQ(Text(doc), "ITiffToBitmap Interface");
  // Member id 1 is Convert. GetNames returns the method name first, then its two parameters, so
  // count is 3.
  ASSERT_EQ(itf->GetDocumentation(1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(Text(name), "Convert");
  EXPECT_EQ(Text(doc), "method Convert");
  BSTR names[3] = {};
  UINT count = 0;
  ASSERT_EQ(itf->GetNames(1, names, 3, &count), S_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(Text(names[0]), "Convert");
  EXPECT_EQ(Text(names[1]), "pathToTiff");
  EXPECT_EQ(Text(names[2]), "pathToBitmap");
  dlclose(e.handle);
}

// The trace: S_OK with nothing held, then S_FALSE while the factory is held, S_FALSE while an
// object lives, and S_OK once both are released, even though the module keeps the factory cached.
// A server lock keeps it S_FALSE until unlocked.
TEST_F(RastovaTest, CanUnloadNowFollowsObjectsFactoryReferencesAndServerLocks) {
  Exports e = Load(kLibrary);
  ASSERT_TRUE(e.handle && e.canUnloadNow && e.getClassObject) << dlerror();
  EXPECT_EQ(e.canUnloadNow(), S_OK);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(
      e.getClassObject(CLSID_TiffToBitmap, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
      S_OK);
  EXPECT_EQ(e.canUnloadNow(), S_FALSE) << "a client holds the factory";
  ITiffToBitmap* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITiffToBitmap, reinterpret_cast<void**>(&object)),
            S_OK);
  factory->Release();
  EXPECT_EQ(e.canUnloadNow(), S_FALSE) << "an object is alive";
  object->Release();
  EXPECT_EQ(e.canUnloadNow(), S_OK) << "the cached factory alone keeps nothing loaded";

  IClassFactory* again = nullptr;
  ASSERT_EQ(
      e.getClassObject(CLSID_TiffToBitmap, IID_IClassFactory, reinterpret_cast<void**>(&again)),
      S_OK);
  // The second request returns the same factory pointer.
  EXPECT_EQ(again, factory) << "the factory is cached";
  EXPECT_EQ(again->LockServer(TRUE), S_OK);
  again->Release();
  EXPECT_EQ(e.canUnloadNow(), S_FALSE);
  EXPECT_EQ(again->LockServer(FALSE), S_OK);  // the module still holds it
  EXPECT_EQ(e.canUnloadNow(), S_OK);
  // An unlock without its lock cannot take away an object's hold on the module.
  ASSERT_EQ(again->CreateInstance(nullptr, IID_ITiffToBitmap, reinterpret_cast<void**>(&object)),
            S_OK);
  // The unlock has no matching lock, yet the live object still holds the module, so the lock count
  // cannot cancel an object's hold.
  EXPECT_EQ(again->LockServer(FALSE), S_OK);
  EXPECT_EQ(e.canUnloadNow(), S_FALSE);
  object->Release();
  EXPECT_EQ(e.canUnloadNow(), S_OK);

  // The out pointer is preset to a non-null value, so the test sees that a failure writes null.
  void* p = reinterpret_cast<void*>(1);
  GUID other = com::Guid("{00000000-1111-2222-3333-444444444444}");
  EXPECT_EQ(e.getClassObject(other, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  p = reinterpret_cast<void*>(1);
  // The class object refuses interfaces it does not have.
  EXPECT_EQ(e.getClassObject(CLSID_TiffToBitmap, IID_ISupportErrorInfo, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(e.canUnloadNow(), S_OK);
  dlclose(e.handle);
}

TEST_F(RastovaTest, CreateInstanceChecksItsArgumentsAndDropsAnObjectWithoutTheInterface) {
  Exports e = Load(kLibrary);
  ASSERT_TRUE(e.handle) << dlerror();
  com::ComPtr<IClassFactory> factory;
  ASSERT_EQ(e.getClassObject(CLSID_TiffToBitmap, IID_IClassFactory, factory.PutVoid()), S_OK);
  // A null out pointer gives E_POINTER.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITiffToBitmap, nullptr), E_POINTER);
  for (const IID* iid : {&IID_ISupportErrorInfo, &IID_IProvideClassInfo, &IID_IClassFactory}) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, *iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
  factory.Reset();
  // Each refused CreateInstance built and then dropped its object, so nothing keeps the module
  // loaded.
  EXPECT_EQ(e.canUnloadNow(), S_OK) << "the refused objects are gone";
  dlclose(e.handle);
}

// An outer object that hands out the inner object's interfaces.
struct Outer : IUnknown {
  // Starts at 1 for the test's own hold. Release never deletes, since the object lives on the
  // stack.
  ULONG refs = 1;
  // Holds the inner object's own IUnknown, which CreateInstance returns when asked for
  // IID_IUnknown.
  IUnknown* inner = nullptr;
  // Answers IUnknown itself and forwards every other interface to the inner object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

// With an outer object, any IID other than IUnknown gives CLASS_E_NOAGGREGATION and a null out
// pointer.
TEST_F(RastovaTest, AggregatesOnlyWhenAskedForIUnknown) {
  Exports e = Load(kLibrary);
  ASSERT_TRUE(e.handle) << dlerror();
  com::ComPtr<IClassFactory> factory;
  ASSERT_EQ(e.getClassObject(CLSID_TiffToBitmap, IID_IClassFactory, factory.PutVoid()), S_OK);
  Outer outer;
  for (const IID* iid : {&IID_ITiffToBitmap, &IID_IDispatch}) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(&outer, *iid, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
  }
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  ASSERT_NE(outer.inner, nullptr);
  factory.Reset();
  // The live inner object alone keeps the module loaded after the factory is released.
  EXPECT_EQ(e.canUnloadNow(), S_FALSE);

  // The interfaces handed out count on and answer for the outer object.
  ITiffToBitmap* converter = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_ITiffToBitmap, reinterpret_cast<void**>(&converter)),
            S_OK);
  // The interface obtained through the inner object counts on the outer object, so refs goes from
  // 1 to 2.
  EXPECT_EQ(outer.refs, 2u);
  IUnknown* identity = nullptr;
  ASSERT_EQ(converter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // Asking the converter interface for IUnknown delegates to the outer object, which returns
  // itself (refs 3). The two Releases below bring refs back to 1.
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  converter->Release();
  EXPECT_EQ(outer.refs, 1u);
  // The inner object's own IUnknown does not delegate.
  IUnknown* own = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&own)), S_OK);
  // The inner IUnknown answers IUnknown with itself, not with the outer object.
  EXPECT_EQ(own, outer.inner);
  own->Release();
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(outer.inner->QueryInterface(IID_ISupportErrorInfo, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(outer.refs, 1u);
  // A result of 0 means the inner object is destroyed, so the module may unload.
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(e.canUnloadNow(), S_OK);
  dlclose(e.handle);
}

// IUnknown, IDispatch and ITiffToBitmap all resolve to the same address as the object pointer.
TEST_F(RastovaTest, AnswersItsInterfaceTableAndNothingElse) {
  auto c = Create();
  ASSERT_TRUE(c);
  for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &IID_ITiffToBitmap}) {
    IUnknown* p = nullptr;
    ASSERT_EQ(c->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
    EXPECT_EQ(p, static_cast<IUnknown*>(c.Get()));
    p->Release();
  }
  for (const IID* iid : {&IID_ISupportErrorInfo, &IID_IProvideClassInfo, &IID_IClassFactory}) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(c->QueryInterface(*iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
  // A null out pointer gives E_POINTER.
  EXPECT_EQ(c->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
}

TEST_F(RastovaTest, DispatchGoesThroughTheRegisteredTypeLibrary) {
  auto c = Create();
  ASSERT_TRUE(c);
  UINT count = 0;
  EXPECT_EQ(c->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  com::ComPtr<ITypeInfo> first, other;
  ASSERT_EQ(c->GetTypeInfo(0, 0, first.Put()), S_OK);
  // Index 7 and a locale still succeed and return the very same cached ITypeInfo as index 0.
  ASSERT_EQ(c->GetTypeInfo(7, 0x0409, other.Put()), S_OK);
  EXPECT_EQ(first.Get(), other.Get());
  EXPECT_EQ(c->GetTypeInfo(0, 0, nullptr), E_POINTER);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(first->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_ITiffToBitmap);
  first->ReleaseTypeAttr(attr);

  OLECHAR name[] = u"Convert";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  // Name lookup accepts IID_IUnknown here and GUID_NULL below as the interface argument. Convert
  // maps to DISPID 1.
  EXPECT_EQ(c->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 1);
  OLECHAR unknown[] = u"Nothing";
  names[0] = unknown;
  EXPECT_EQ(c->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);

  // Invoke converts as the method-table call does.
  std::string tif = Path("d.tif");
  ASSERT_TRUE(fixture::WriteTiff(tif, fixture::Depth::Rgb24));
  com::BStr arg(tif);
  // Both arguments are the same path, so the conversion is in place. That also makes the reversed
  // order of rgvarg irrelevant.
  VARIANT args[2];
  for (auto& a : args) {
    a.vt = VT_BSTR;
    // The VARIANTs only borrow the string that arg owns, so they are not cleared.
    a.bstrVal = arg.Get();
  }
  // Two positional arguments and no named arguments.
  DISPPARAMS params{args, nullptr, 2, 0};
  EXPECT_EQ(c->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(fixture::ReadBmp(tif).bitsPerPixel, 8);
}

TEST_F(RastovaTest, WithoutTheTypeLibraryDispatchFailsButConvertWorks) {
  // A copy has its own module state, so nothing is cached from an earlier test.
  std::string dir = Path("copy");
  fs::create_directory(dir);
  for (const char* f : {"libRastova.so", "libcommodule.so", "libimaging.so"})
    fs::copy_file(std::string(SCRIVO_LIB_DIR "/") + f, dir + "/" + f);
  Exports e = Load(dir + "/libRastova.so");
  ASSERT_TRUE(e.handle) << dlerror();
  // Unregistering through the copy removes the type library's registration, so dispatch has
  // nothing to load. SetUp registers again for the next test.
  ASSERT_EQ(e.unregisterServer(), S_OK);
  com::ComPtr<IClassFactory> factory;
  ASSERT_EQ(e.getClassObject(CLSID_TiffToBitmap, IID_IClassFactory, factory.PutVoid()), S_OK);
  com::ComPtr<ITiffToBitmap> c;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITiffToBitmap, c.PutVoid()), S_OK);

  OLECHAR name[] = u"Convert";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  EXPECT_EQ(c->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), TYPE_E_LIBNOTREGISTERED);
  com::ComPtr<ITypeInfo> info;
  EXPECT_EQ(c->GetTypeInfo(0, 0, info.Put()), TYPE_E_LIBNOTREGISTERED);
  IErrorInfo* error = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &error), S_FALSE) << "failures are plain result codes";
  if (error) error->Release();

  std::string tif = Path("e.tif");
  ASSERT_TRUE(fixture::WriteTiff(tif, fixture::Depth::Grey8));
  // Convert through the method table needs no type library.
  EXPECT_EQ(Convert(c.Get(), tif, tif), S_OK);
  EXPECT_EQ(fixture::ReadBmp(tif).bitsPerPixel, 8);
  // The objects are released before dlclose, because their code lives in the library.
  c.Reset();
  factory.Reset();
  dlclose(e.handle);
}

TEST_F(RastovaTest, UnloadsWhenUnusedReleasingWhatItCachedAndLoadsAgain) {
  // Two rounds show the server unloads fully and can be loaded and created again.
  for (int round = 0; round < 2; ++round) {
    auto c = Create();
    ASSERT_TRUE(c);
    com::ComPtr<ITypeInfo> info;
    ASSERT_EQ(c->GetTypeInfo(0, 0, info.Put()), S_OK);  // cached until the module stops
    info.Reset();
    CoFreeUnusedLibraries();
    // CoFreeUnusedLibraries unloads only servers whose unload check allows it. A live object keeps
    // this one loaded.
    EXPECT_EQ(com::LoadedServerCount(), 1u) << "an object is alive";
    c.Reset();
    CoFreeUnusedLibraries();
    // Once the object is gone, the cached type info is released and the library unloads.
    EXPECT_EQ(com::LoadedServerCount(), 0u);
  }
}

}  // namespace
