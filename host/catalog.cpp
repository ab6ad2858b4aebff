/*
 * Finds registered COM classes that qualify as add-ins by reading HKEY_CLASSES_ROOT and inspecting
 * their type libraries. FindAddIns walks every CLSID subkey, keeps classes with a server, a ProgID
 * and a TypeLib value, and resolves a library version through LibraryVersion and ParseVersion. It
 * loads each library version at most once and asks DefaultMembers for the lower-cased member names
 * of the class's default interface. A class is kept when those names include every entry of
 * AddInMembers, compared case-insensitively. Classes whose library fails to load go to the skipped
 * list, and the result is sorted by ProgID.
 */
#include "host/catalog.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "com/errorinfo.h"
#include "com/guid.h"
#include "com/ptr.h"
#include "com/registry.h"
#include "com/strings.h"
#include "com/typelib.h"

namespace host {
namespace {

namespace reg = com::registry;

constexpr INT kSourceInterface = 0x2;  // IMPLTYPEFLAG_FSOURCE: an event interface

// A missing key or value and a failed read both come back as an empty string, so callers treat
// absence and emptiness alike.
std::string Value(const std::string& key, const std::string& name = {}) {
  std::string text;
  return reg::GetText(key, name, &text) == ERROR_SUCCESS ? text : std::string();
}

// Lower-casing covers ASCII only; bytes outside A to Z, including UTF-8 sequences, pass unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// "1.1" -> {1, 1}; nullopt for anything else.
std::optional<std::pair<WORD, WORD>> ParseVersion(const std::string& text) {
  size_t dot = text.find('.');
  // A dot with digits on both sides is required: "1", ".1" and "1." are rejected before any
  // conversion.
  if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) return std::nullopt;
  try {
    size_t used = 0;
    // Version parts are read as hexadecimal, so "1.a" gives {1, 10}; `used` must cover the whole
    // part, which rejects trailing text such as "1x.0".
    unsigned long major = std::stoul(text.substr(0, dot), &used, 16);
    if (used != dot) return std::nullopt;
    unsigned long minor = std::stoul(text.substr(dot + 1), &used, 16);
    if (used != text.size() - dot - 1 || major > 0xffff || minor > 0xffff) return std::nullopt;
    return std::make_pair(static_cast<WORD>(major), static_cast<WORD>(minor));
  } catch (...) {
    return std::nullopt;
  }
}

// The version the class names, else the highest major version registered (any minor).
std::optional<std::pair<WORD, WORD>> LibraryVersion(const std::string& classKey,
                                                    const std::string& libid) {
  if (auto v = ParseVersion(Value(classKey + "\\Version"))) return v;
  std::vector<std::string> versions;
  // A library key that cannot be listed, or that lists no parsable version, yields nullopt, and
  // FindAddIns then drops the class without a skipped entry.
  if (reg::ListSubkeys("HKCR\\TypeLib\\" + libid, &versions) != ERROR_SUCCESS) return std::nullopt;
  std::optional<std::pair<WORD, WORD>> best;
  // For subkeys "1.0", "2.3" and "zz", the loop ends with {2, 0}: unparsable names are ignored and
  // only the highest major number is kept.
  for (const auto& name : versions)
    if (auto v = ParseVersion(name); v && (!best || v->first > best->first))
      best = std::make_pair(v->first, WORD{0});
  return best;
}

// Prefers the description the failing call left behind and falls back to the HRESULT's generic
// text.
std::string Describe(HRESULT hr) {
  com::ErrorDescription e = com::TakeError(hr);
  return e.description.empty() ? com::ResultText(hr) : com::Utf16ToUtf8(e.description);
}

// The member names of the class's default interface (lower case), or the reason there
// are none.
bool DefaultMembers(ITypeLib* lib, const CLSID& clsid, std::set<std::string>* names,
                    std::string* error) {
  com::ComPtr<ITypeInfo> coclass;
  if (FAILED(lib->GetTypeInfoOfGuid(clsid, coclass.Put()))) {
    *error = "its type library does not describe the class";
    return false;
  }
  TYPEATTR* attr = nullptr;
  // A failed GetTypeAttr returns false without setting error; the caller drops the class either
  // way.
  if (FAILED(coclass->GetTypeAttr(&attr))) return false;
  // Only a coclass lists implemented interfaces; any other kind of type info gets a count of zero
  // and ends in the no-default-interface error.
  WORD count = attr->typekind == TKIND_COCLASS ? attr->cImplTypes : 0;
  coclass->ReleaseTypeAttr(attr);
  com::ComPtr<ITypeInfo> iface;
  for (UINT i = 0; i < count && !iface.Get(); ++i) {
    INT flags = 0;
    HREFTYPE ref = 0;
    // The first interface flagged default and not flagged as an event source is taken, and the
    // loop condition stops there.
    if (SUCCEEDED(coclass->GetImplTypeFlags(i, &flags)) && (flags & IMPLTYPEFLAG_FDEFAULT) &&
        !(flags & kSourceInterface) && SUCCEEDED(coclass->GetRefTypeOfImplType(i, &ref)))
      coclass->GetRefTypeInfo(ref, iface.Put());
  }
  if (!iface.Get()) {
    *error = "the class has no default interface";
    return false;
  }
  if (FAILED(iface->GetTypeAttr(&attr))) return false;
  WORD funcs = attr->cFuncs;
  iface->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < funcs; ++i) {
    FUNCDESC* desc = nullptr;
    if (FAILED(iface->GetFuncDesc(i, &desc))) continue;
    BSTR name = nullptr;
    UINT got = 0;
    // GetNames with room for one name returns the member's own name; property get and put
    // functions share a memid and a name, and the set keeps one copy.
    if (SUCCEEDED(iface->GetNames(desc->memid, &name, 1, &got)) && got == 1)
      names->insert(Lower(com::BStr::Attach(name).Utf8()));
    iface->ReleaseFuncDesc(desc);
  }
  return true;
}

}  // namespace

const std::vector<std::string>& AddInMembers() {
  static const std::vector<std::string> members = {
      "MenuName",    "GetDataFromInstrument", "showDialog", "cancel",
      "BMPfilePath", "ModifiedMenuName",      "DataType"};
  return members;
}

Catalog FindAddIns() {
  Catalog catalog;
  std::vector<std::string> classes;
  LONG rc = reg::ListSubkeys("HKCR\\CLSID", &classes);
  // No CLSID key at all counts as an empty registry, not an error, so the catalog comes back with
  // neither add-ins nor an error.
  if (rc == ERROR_FILE_NOT_FOUND) return catalog;
  if (rc != ERROR_SUCCESS) {
    catalog.error = reg::LastErrorText();
    return catalog;
  }
  // One load per library version, whatever the number of classes it describes.
  std::map<std::string, com::ComPtr<ITypeLib>> libraries;
  std::map<std::string, std::string> failures;
  for (const auto& clsidText : classes) {
    const std::string key = "HKCR\\CLSID\\" + clsidText;
    auto clsid = com::ParseGuid(clsidText);
    std::string server = Value(key + "\\InprocServer32");
    std::string progId = Value(key + "\\VersionIndependentProgID");
    if (progId.empty()) progId = Value(key + "\\ProgID");
    std::string libidText = Value(key + "\\TypeLib");
    auto libid = com::ParseGuid(libidText);
    if (!clsid || server.empty() || progId.empty() || !libid) continue;
    auto version = LibraryVersion(key, libidText);
    if (!version) continue;
    // Lower-casing lets differently cased spellings of one libid share an entry; the version is
    // written in decimal, so {1, 10} gives "1.10", which only has to be unique.
    const std::string libKey = Lower(libidText) + " " + std::to_string(version->first) + "." +
                               std::to_string(version->second);
    // Failures are cached too, so a library that will not load is tried once, while every class
    // that uses it still gets its own skipped line.
    if (!libraries.count(libKey) && !failures.count(libKey)) {
      com::ComPtr<ITypeLib> lib;
      HRESULT hr = LoadRegTypeLib(*libid, version->first, version->second, 0, lib.Put());
      if (SUCCEEDED(hr))
        libraries[libKey] = std::move(lib);
      else
        failures[libKey] = Describe(hr);
    }
    if (failures.count(libKey)) {
      catalog.skipped.push_back(progId + ": cannot load its type library: " + failures[libKey]);
      continue;
    }
    std::set<std::string> names;
    std::string why;
    // Classes whose type library lacks the class or a default interface are dropped without a
    // skipped entry.
    if (!DefaultMembers(libraries[libKey].Get(), *clsid, &names, &why)) continue;
    bool all = std::all_of(AddInMembers().begin(), AddInMembers().end(),
                           [&](const std::string& m) { return names.count(Lower(m)) > 0; });
    if (all) catalog.addIns.push_back({com::GuidToString(*clsid), progId, server});
  }
  // The comparison is bytewise, so upper-case ProgIDs sort before lower-case ones; std::sort is
  // not stable, so equal ProgIDs keep no set order.
  std::sort(catalog.addIns.begin(), catalog.addIns.end(),
            [](const AddInClass& a, const AddInClass& b) { return a.progId < b.progId; });
  return catalog;
}

}  // namespace host
