/*
 * Implements the list, register and unregister commands. ListCommand builds the catalog, creates
 * each add-in by ProgID and prints one tab-separated row of its text properties. RegisterCommand
 * loads each component library named in a list file and calls its self-registration entry point.
 * After unregistering, it clears the top class keys if they are left empty.
 */
#include "host/commands.h"

#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <ostream>

#include "com/activation.h"
#include "com/errorinfo.h"
#include "com/registry.h"
#include "com/strings.h"
#include "host/addin.h"
#include "host/catalog.h"

namespace host {
namespace {

// The registration scripts keep the class registry's top keys (NoRemove, as every
// component shares them); the last component gone, they are left empty. Removed then, so
// that unregistering leaves the registry as registering found it.
void RemoveEmptyClassKeys() {
  for (const char* key :
       {"HKEY_CLASSES_ROOT\\CLSID", "HKEY_CLASSES_ROOT\\Interface", "HKEY_CLASSES_ROOT\\TypeLib"}) {
    std::vector<std::string> subkeys;
    std::vector<com::registry::Value> values;
    // A key is deleted only when both listing calls succeed and it holds neither subkeys nor
    // values, so any remaining registration keeps it.
    if (com::registry::ListSubkeys(key, &subkeys) == ERROR_SUCCESS && subkeys.empty() &&
        com::registry::ListValues(key, &values) == ERROR_SUCCESS && values.empty())
      com::registry::DeleteTree(key);
  }
}

}  // namespace

int ListCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (!args.empty()) {
    err << "scrivo list: takes no arguments\nusage: scrivo list\n";
    return kUnusable;
  }
  Catalog catalog = FindAddIns();
  // A registry that cannot be read ends the command with status 1 before anything is printed on
  // out.
  if (!catalog.error.empty()) {
    err << "scrivo list: " << catalog.error << "\n";
    return kNoPicture;
  }
  for (const auto& skipped : catalog.skipped) err << "scrivo list: skipped " << skipped << "\n";
  // An empty catalog still returns 0: it is reported on err, not treated as a failure.
  if (catalog.addIns.empty())
    err << "scrivo list: no add-in is registered (scrivo register registers the installed "
           "ones for this user)\n";
  int status = 0;
  for (const auto& entry : catalog.addIns) {
    std::string error;
    auto addIn = AddIn::Create(entry.progId, &error);
    if (!addIn) {
      err << "scrivo list: " << error << "\n";
      status = 1;
      continue;
    }
    std::string fields[3];
    const char* names[3] = {"MenuName", "SupportedInstruments", "Version"};
    for (int i = 0; i < 3; ++i) {
      // Only a failed MenuName sets status 1; a missing SupportedInstruments or Version leaves its
      // field empty, and the row is printed either way.
      if (!addIn->GetText(names[i], &fields[i], &error) && i == 0) {
        err << "scrivo list: " << error << "\n";
        status = 1;
      }
    }
    out << entry.progId << "\t" << fields[0] << "\t" << fields[1] << "\t" << fields[2] << "\n";
  }
  return status;
}

int RegisterCommand(bool undo, const std::string& componentsFile, const std::string& libraryDir,
                    std::ostream& out, std::ostream& err) {
  const char* what = undo ? "scrivo unregister: " : "scrivo register: ";
  std::ifstream in(componentsFile);
  if (!in) {
    err << what << "cannot read the list of components " << componentsFile << "\n";
    return 1;
  }
  std::vector<std::string> libraries;
  for (std::string line; std::getline(in, line);) {
    // Trailing spaces, tabs and carriage returns are cut; an all-blank line gives npos, which plus
    // one is 0, so the whole line is erased and skipped.
    line.erase(line.find_last_not_of(" \t\r") + 1);
    // Names are joined to libraryDir as given: leading whitespace is kept, and '#' marks a comment
    // only in the first column.
    if (!line.empty() && line[0] != '#') libraries.push_back(libraryDir + "/" + line);
  }
  // Reversing the list unregisters later components before the ones listed ahead of them.
  if (undo) std::reverse(libraries.begin(), libraries.end());
  int status = 0;
  for (const auto& library : libraries) {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      err << what << "cannot load " << library << ": " << (why ? why : "unknown error") << "\n";
      status = 1;
      continue;
    }
    using Entry = HRESULT (*)();
    auto entry =
        reinterpret_cast<Entry>(dlsym(handle, undo ? "DllUnregisterServer" : "DllRegisterServer"));
    // A library without the entry point counts as E_NOTIMPL and is reported like any failing call.
    HRESULT hr = entry ? entry() : E_NOTIMPL;
    if (SUCCEEDED(hr)) {
      out << (undo ? "unregistered " : "registered ") << library << "\n";
    } else {
      com::ErrorDescription e = com::TakeError(hr);
      err << what << library << ": "
          << (e.description.empty() ? com::FormatResult(hr) : com::Utf16ToUtf8(e.description))
          << "\n";
      status = 1;
    }
    // Left loaded until the process ends, as regsvr leaves it: a component built on Qt
    // pulls in libraries that are not made to be unloaded.
  }
  if (undo) RemoveEmptyClassKeys();
  return status;
}

}  // namespace host
