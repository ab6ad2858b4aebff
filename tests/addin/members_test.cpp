// Every member of _IScrivo through the method table and through dispatch, and the add-in's
// life once no object is left.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Tavenor.h"
#include "addin_fixture.h"
#include "com/module.h"
#include "com/ptr.h"
#include "com/variant.h"
#include "support/counted_dispatch.h"
#include "support/files.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using addintest::AddinObject;
using addintest::kLibrary;
using addintest::Text;

namespace {

// The comcall command-line tool that the test below runs against the ProgID.
const std::string kComcall = SCRIVO_BIN_DIR "/comcall";

// Pairs a text getter with its name and expected default, so one loop can check them all.
struct TextMember {
  const char* name;
  HRESULT (STDMETHODCALLTYPE _IScrivo::*get)(BSTR*);
  const char* value;
};

// Checks every getter's default value, and that each text getter refuses a null out pointer with
// E_POINTER.
TEST_F(AddinObject, ANewObjectAnswersItsDefaults) {
  auto o = Create();
  ASSERT_TRUE(o);
  const TextMember texts[] = {
      {"MenuName", &_IScrivo::get_MenuName, "7612A/13B"},
      {"ModifiedMenuName", &_IScrivo::get_ModifiedMenuName, "7612A/13B"},
      {"SupportedInstruments", &_IScrivo::get_SupportedInstruments, "7612A 7613B"},
      {"Version", &_IScrivo::get_Version, "1.0"},
      {"BMPfilePath", &_IScrivo::get_BMPfilePath, ""},
      {"InstrumentModelNumber", &_IScrivo::get_InstrumentModelNumber, ""},
      {"XYDescription", &_IScrivo::get_XYDescription, ""},
  };
  for (const auto& m : texts) {
    // The out parameter starts as a non-null value no getter returns, so the check sees what the
    // getter wrote and not a leftover null; Text then frees the result.
    BSTR b = reinterpret_cast<BSTR>(1);
    EXPECT_EQ((o.Get()->*m.get)(&b), S_OK) << m.name;
    EXPECT_EQ(Text(b), m.value) << m.name;
    EXPECT_EQ((o.Get()->*m.get)(nullptr), E_POINTER) << m.name;
  }
  LONG n = 0;
  EXPECT_EQ(o->get_DataType(&n), S_OK);
  EXPECT_EQ(n, 32);
  EXPECT_EQ(o->get_ActionType(&n), S_OK);
  EXPECT_EQ(n, 1);
  // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so VARIANT_FALSE afterwards proves the getter
  // wrote it.
  VARIANT_BOOL b = 7;
  EXPECT_EQ(o->get_cancel(&b), S_OK);
  EXPECT_EQ(b, VARIANT_FALSE);
  b = 7;
  EXPECT_EQ(o->get_showDialog(&b), S_OK);
  EXPECT_EQ(b, VARIANT_FALSE);
  // Set to non-null beforehand, so a null afterwards must have come from the getter.
  IDispatch* picture = reinterpret_cast<IDispatch*>(1);
  EXPECT_EQ(o->get_PictureBMP(&picture), S_OK);
  EXPECT_EQ(picture, nullptr);
  using VariantGetter = HRESULT (STDMETHODCALLTYPE _IScrivo::*)(VARIANT*);
  for (VariantGetter get : {&_IScrivo::get_yData, &_IScrivo::get_xyData, &_IScrivo::get_Preamble,
                            &_IScrivo::get_HPGL2Data, &_IScrivo::get_HPPCLData}) {
    // Starting as an I4 of 5 shows the getter clears the variant to VT_EMPTY rather than leaving
    // it alone.
    com::Variant v = com::Variant::FromI4(5);
    EXPECT_EQ((o.Get()->*get)(v.Put()), S_OK);
    EXPECT_EQ(v.Type(), VT_EMPTY);
  }
}

TEST_F(AddinObject, SettersStoreWhatTheyAreGivenAndCountryCodeChangesNothing) {
  auto o = Create();
  ASSERT_TRUE(o);
  // Every value a getter shows, so that an effect anywhere would be seen.
  auto snapshot = [&] {
    std::string s;
    for (auto get :
         {&_IScrivo::get_MenuName, &_IScrivo::get_ModifiedMenuName,
          &_IScrivo::get_SupportedInstruments, &_IScrivo::get_Version, &_IScrivo::get_BMPfilePath,
          &_IScrivo::get_InstrumentModelNumber, &_IScrivo::get_XYDescription}) {
      BSTR b = nullptr;
      (o.Get()->*get)(&b);
      s += Text(b) + "|";
    }
    LONG n = 0;
    VARIANT_BOOL f = 0;
    o->get_DataType(&n);
    s += std::to_string(n) + "|";
    o->get_ActionType(&n);
    s += std::to_string(n) + "|";
    o->get_cancel(&f);
    s += std::to_string(f) + "|";
    o->get_showDialog(&f);
    s += std::to_string(f);
    return s;
  };
  const std::string before = snapshot();
  // Zero, negative and the largest LONG all leave every getter's value unchanged.
  for (LONG code : {0, 1, 49, -1, 0x7fffffff}) {
    EXPECT_EQ(o->put_CountryCode(code), S_OK);
    EXPECT_EQ(snapshot(), before) << code;
  }
  com::BStr key("Quorell\\Elsewhere");
  EXPECT_EQ(o->put_RegistryKey(key.Get()), S_OK);
  EXPECT_EQ(o->put_RegistryKey(nullptr), S_OK) << "an absent text is an empty one";
  EXPECT_EQ(snapshot(), before) << "the key is only handed to the dialog";

  // ActionType keeps any LONG, including 0 and negative values.
  for (LONG n : {5, 0, -7}) {
    LONG got = 1;
    EXPECT_EQ(o->put_ActionType(n), S_OK);
    EXPECT_EQ(o->get_ActionType(&got), S_OK);
    EXPECT_EQ(got, n);
  }
  // Any 16-bit value is kept as given, not folded to True or False.
  for (VARIANT_BOOL v : {VARIANT_TRUE, VARIANT_BOOL{1}, VARIANT_BOOL{0x1234}, VARIANT_FALSE}) {
    VARIANT_BOOL got = 0;
    EXPECT_EQ(o->put_showDialog(v), S_OK);
    EXPECT_EQ(o->get_showDialog(&got), S_OK);
    EXPECT_EQ(got, v);
  }
}

using Counted = testsupport::CountedDispatch;

// The CountedDispatch reference counts start at 1, held by the test itself. A count of 2 after
// putref means the add-in holds one reference, and back to 1 means it let go.
TEST_F(AddinObject, YDataKeepsTheCallersObjectAndCopiesAnythingElse) {
  Counted data;
  {
    auto o = Create();
    ASSERT_TRUE(o);
    VARIANT v;
    v.vt = VT_DISPATCH;
    v.pdispVal = &data;
    EXPECT_EQ(o->putref_yData(v), S_OK);
    EXPECT_EQ(data.refs, 2u) << "held, not copied";
    com::Variant back;
    EXPECT_EQ(o->get_yData(back.Put()), S_OK);
    ASSERT_EQ(back.Type(), VT_DISPATCH);
    EXPECT_EQ(back->pdispVal, &data) << "the same object comes back";
    // Resetting back releases the reference the getter added, so the counts checked next reflect
    // only what the add-in holds.
    back = com::Variant();

    // The same through dispatch, as the host's script would set it.
    OLECHAR nameText[] = u"yData";
    LPOLESTR names[] = {nameText};
    DISPID id = 0;
    ASSERT_EQ(o->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 0x6803000B);
    Counted other;
    VARIANT arg;
    arg.vt = VT_DISPATCH;
    arg.pdispVal = &other;
    DISPID put = DISPID_PROPERTYPUT;
    // A property put passes its value as one named argument, DISPID_PROPERTYPUT.
    DISPPARAMS params{&arg, &put, 1, 1};
    ASSERT_EQ(
        o->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUTREF, &params, nullptr, nullptr, nullptr),
        S_OK);
    EXPECT_EQ(data.refs, 1u) << "the earlier object is let go";
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(
        o->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, back.Put(), nullptr, nullptr),
        S_OK);
    ASSERT_EQ(back.Type(), VT_DISPATCH);
    EXPECT_EQ(back->pdispVal, &other);
    back = com::Variant();

    // A value without an object is kept as a copy: a later change of the caller's variable
    // does not reach it, and a by-reference one is kept as the value it pointed at.
    LONG number = 41;
    VARIANT byRef;
    byRef.vt = VT_BYREF | VT_I4;
    byRef.plVal = &number;
    // A by-reference I4 is stored as the value 41 it points to, so setting the variable to 42
    // afterwards does not show. other dropping to 1 shows the held object was released.
    EXPECT_EQ(o->putref_yData(byRef), S_OK);
    EXPECT_EQ(other.refs, 1u);
    number = 42;
    ASSERT_EQ(o->get_yData(back.Put()), S_OK);
    ASSERT_EQ(back.Type(), VT_I4);
    EXPECT_EQ(back->lVal, 41);
    com::Variant text = com::Variant::FromText("raw data");
    EXPECT_EQ(o->putref_yData(*text.Get()), S_OK);
    ASSERT_EQ(o->get_yData(back.Put()), S_OK);
    ASSERT_EQ(back.Type(), VT_BSTR);
    // A different BSTR pointer with the same text means the add-in keeps its own copy.
    EXPECT_NE(back->bstrVal, text->bstrVal) << "a copy of the text";
    EXPECT_EQ(com::BStr(std::u16string_view(back->bstrVal)).Utf8(), "raw data");

    // The object held at the end goes with the add-in object.
    v.pdispVal = &data;
    EXPECT_EQ(o->putref_yData(v), S_OK);
    EXPECT_EQ(data.refs, 2u);
  }
  // Destroying the add-in object at the end of the scope releases the object it still held.
  EXPECT_EQ(data.refs, 1u);
}

// Action 1 answers a text and every other action answers empty, whatever the argument. Each
// argument's VARIANT bytes are compared before and after the call.
TEST_F(AddinObject, ExecuteAnswersOnlyActionOneAndLeavesItsArgumentAlone) {
  auto o = Create();
  ASSERT_TRUE(o);
  Counted object;
  struct Case {
    LONG action;
    const char* answer;
  };
  const Case cases[] = {{1, "MS Sans Serif"}, {0, ""}, {2, ""}, {-1, ""}};
  for (const Case& c : cases) {
    std::vector<com::Variant> args;
    args.push_back(com::Variant());
    args.push_back(com::Variant::FromText("keep me"));
    args.push_back(com::Variant::FromI4(99));
    VARIANT objectArg;
    objectArg.vt = VT_DISPATCH;
    objectArg.pdispVal = &object;
    args.push_back(com::Variant(objectArg));
    for (auto& a : args) {
      VARIANT before;
      // This is a plain byte copy, not VariantCopy, so it adds no reference and the comparison
      // catches any change of type, value or pointer.
      std::memcpy(&before, a.Get(), sizeof before);
      BSTR answer = nullptr;
      EXPECT_EQ(o->Execute(c.action, a.Get(), &answer), S_OK);
      EXPECT_EQ(Text(answer), c.answer) << c.action;
      EXPECT_EQ(std::memcmp(&before, a.Get(), sizeof before), 0) << "arg untouched";
    }
    BSTR answer = nullptr;
    // A null argument is accepted and gives the same answer.
    EXPECT_EQ(o->Execute(c.action, nullptr, &answer), S_OK);
    EXPECT_EQ(Text(answer), c.answer);
  }
  EXPECT_EQ(object.refs, 1u) << "no reference added or taken";

  // Through dispatch with a variable passed by reference: it comes back as it went in.
  OLECHAR nameText[] = u"Execute";
  LPOLESTR names[] = {nameText};
  DISPID id = 0;
  ASSERT_EQ(o->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 0x60030013);
  for (const Case& c : cases) {
    com::Variant variable = com::Variant::FromText("caller's");
    BSTR held = variable->bstrVal;
    // Dispatch arguments are stored last-first, so args[1] is the action and args[0] the variable
    // passed by reference.
    VARIANT args[2];
    args[1].vt = VT_I4;
    args[1].lVal = c.action;
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = variable.Get();
    DISPPARAMS params{args, nullptr, 2, 0};
    com::Variant result;
    ASSERT_EQ(o->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, result.Put(), nullptr, nullptr),
              S_OK);
    ASSERT_EQ(result.Type(), VT_BSTR);
    EXPECT_EQ(com::BStr(std::u16string_view(result->bstrVal ? result->bstrVal : u"")).Utf8(),
              c.answer);
    EXPECT_EQ(variable.Type(), VT_BSTR);
    // The same BSTR pointer shows the text was neither freed nor reallocated.
    EXPECT_EQ(variable->bstrVal, held) << "the same text, not even replaced";
  }
}

// comcall prints one line per getter or method call, in order, and nothing for a setter. In the
// second run, 16 members include 4 setters, so 12 lines are expected, "5" and "True" showing that
// the two setters took effect.
TEST_F(AddinObject, ComcallReadsTheMenuEntriesAndDefaultsByProgId) {
  auto r = testsupport::Run(kComcall,
                            {"Tavenor.IScrivo", "MenuName", "SupportedInstruments", "Version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "7612A/13B\n7612A 7613B\n1.0\n");
  r = testsupport::Run(
      kComcall, {"Tavenor.IScrivo", "ModifiedMenuName", "DataType", "ActionType", "cancel",
                 "showDialog", "BMPfilePath", "InstrumentModelNumber", "Execute(1, x)",
                 "Execute(2, x)", "ActionType=5", "ActionType", "showDialog=True", "showDialog",
                 "CountryCode=49", "RegistryKey=abcd", "DataType"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "7612A/13B\n32\n1\nFalse\nFalse\n\n\nMS Sans Serif\n\n5\nTrue\n32\n");
  // Members that have no getter, or no setter, are refused as such.
  r = testsupport::Run(kComcall, {"Tavenor.IScrivo", "CountryCode"});
  EXPECT_NE(r.status, 0);
  r = testsupport::Run(kComcall, {"Tavenor.IScrivo", "DataType=3"});
  EXPECT_NE(r.status, 0);
}

TEST_F(AddinObject, VersionComesFromTheVersionBlock) {
  // A copy whose version block says 2.3: the object then reports 2.3.
  testsupport::TempDir dir;
  std::vector<std::uint8_t> bytes = testsupport::ReadBytes(kLibrary);
  const std::uint8_t block[] = {'C', 'V', 'E', 'R', 1, 0, 0, 0, 0, 0, 1, 0};
  // The block is found by searching the library's bytes; if it is missing, the test stops here.
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(block), std::end(block));
  ASSERT_NE(at, bytes.end());
  at[4] = 2;
  at[6] = 3;
  const std::string copy = dir / "libTavenor.so";
  ASSERT_TRUE(testsupport::WriteFile(copy, bytes));
  // The copy gets the other two libraries in the same temporary directory.
  for (const char* lib : {"libcommodule.so", "libscrivoui.so"})
    fs::copy_file(std::string(SCRIVO_LIB_DIR "/") + lib, dir / lib);
  // The copy is loaded directly and its class factory is used, bypassing the class registry.
  void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(handle) << dlerror();
  auto getClassObject =
      reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(handle, "DllGetClassObject"));
  ASSERT_TRUE(getClassObject);
  {
    com::ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_IScrivo, IID_IClassFactory, factory.PutVoid()), S_OK);
    com::ComPtr<_IScrivo> o;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID__IScrivo, o.PutVoid()), S_OK);
    BSTR version = nullptr;
    ASSERT_EQ(o->get_Version(&version), S_OK);
    EXPECT_EQ(Text(version), "2.3");
  }
  // The factory and object are released at the end of the scope above, before the library is
  // closed.
  dlclose(handle);
}

// CoFreeUnusedLibraries unloads only servers with no live objects, so the add-in stays loaded
// while o exists and is gone once o is released.
TEST_F(AddinObject, UnloadsWhenNoObjectIsLeft) {
  auto o = Create();
  ASSERT_TRUE(o);
  CoFreeUnusedLibraries();
  EXPECT_GE(com::LoadedServerCount(), 1u);
  o.Reset();
  CoFreeUnusedLibraries();
  EXPECT_EQ(com::LoadedServerCount(), 0u);
}

}  // namespace
