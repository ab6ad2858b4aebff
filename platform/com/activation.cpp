/*
 * Implements in-process object activation on a platform with dlopen. A class ID is looked up under
 * HKEY_CLASSES_ROOT\CLSID to find its server library; the library is loaded once and kept in a map
 * keyed by path, and its DllGetClassObject hands out the class factory that CoCreateInstance uses.
 * ProgIDs and class IDs are translated both ways through the same registry. A recursive mutex
 * guards the server map in CoGetClassObject, CoFreeUnusedLibraries and LoadedServerCount. Errors
 * go through com::SetError, so each failing HRESULT comes with a readable description.
 */
#include "com/activation.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>

#include "com/errorinfo.h"
#include "com/registry.h"
#include "com/strings.h"

namespace {

// A dlopen handle with the server's two entry points; canUnloadNow may be null, and
// CoFreeUnusedLibraries then never unloads that server.
struct LoadedServer {
  void* handle = nullptr;
  PFN_DllGetClassObject getClassObject = nullptr;
  PFN_DllCanUnloadNow canUnloadNow = nullptr;
};

// Servers stay loaded from their first use until CoFreeUnusedLibraries finds them idle.
std::recursive_mutex g_mutex;
// Allocated with new and never deleted, so the map still exists if a call arrives during static
// destruction at exit.
std::map<std::string, LoadedServer>& Servers() {
  static auto* servers = new std::map<std::string, LoadedServer>;
  return *servers;
}

// Per-thread initialize count; the activation functions below do not consult it.
thread_local int t_initCount = 0;

HRESULT Fail(HRESULT hr, const std::string& text) { return com::SetError(hr, text); }

HRESULT ServerPath(REFCLSID clsid, std::string* path) {
  std::string guid = com::GuidToString(clsid);
  std::string key = "HKEY_CLASSES_ROOT\\CLSID\\" + guid + "\\InprocServer32";
  LONG rc = com::registry::GetText(key, "", path);
  if (rc == ERROR_FILE_NOT_FOUND) {
    return Fail(REGDB_E_CLASSNOTREG,
                "Class " + guid + " is not registered (no " + key + " in the registry)");
  }
  if (rc != ERROR_SUCCESS) return Fail(REGDB_E_READREGDB, com::registry::LastErrorText());
  // Only an absolute path is accepted, so the library that is loaded never depends on the working
  // directory or the loader's search path.
  if (path->empty() || path->front() != '/') {
    return Fail(CO_E_DLLNOTFOUND, "Class " + guid + " is registered with the server path '" +
                                      *path + "', which is not an absolute path");
  }
  struct stat st;
  // A missing file or a folder becomes CO_E_DLLNOTFOUND here, before dlopen is tried.
  if (stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail(CO_E_DLLNOTFOUND,
                "The server library " + *path + " registered for class " + guid + " is missing");
  }
  return S_OK;
}

HRESULT Load(const std::string& path, LoadedServer** out) {
  auto& servers = Servers();
  auto it = servers.find(path);
  if (it != servers.end()) {
    *out = &it->second;
    return S_OK;
  }
  // Clears any earlier loader error, so the dlerror after a failed dlopen describes this call.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail at load, not on a later call. RTLD_LOCAL keeps each
  // server's exports, which share the same entry-point names, from resolving another server's.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Fail(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
                "Cannot load the server library " + path + ": " + (why ? why : "unknown error"));
  }
  LoadedServer server;
  server.handle = handle;
  server.getClassObject =
      reinterpret_cast<PFN_DllGetClassObject>(dlsym(handle, "DllGetClassObject"));
  server.canUnloadNow = reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(handle, "DllCanUnloadNow"));
  // DllCanUnloadNow is optional, DllGetClassObject is not: without it the library is closed again
  // and not cached. A cached entry's address stays valid, since std::map nodes do not move, until
  // CoFreeUnusedLibraries erases it.
  if (!server.getClassObject) {
    dlclose(handle);
    return Fail(CO_E_ERRORINDLL,
                "The server library " + path + " does not export DllGetClassObject");
  }
  *out = &servers.emplace(path, server).first->second;
  return S_OK;
}

}  // namespace

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

// The first call on a thread returns S_OK and later ones S_FALSE; once CoUninitialize has brought
// the count back to 0, the next call returns S_OK again.
HRESULT CoInitializeEx(void*, DWORD) { return t_initCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_initCount > 0) --t_initCount;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Out-of-process and remote contexts are refused with REGDB_E_CLASSNOTREG, even when the class
  // is registered.
  if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) {
    return Fail(REGDB_E_CLASSNOTREG, "Only in-process servers can be activated here");
  }
  std::string path;
  HRESULT hr = ServerPath(clsid, &path);
  if (FAILED(hr)) return hr;
  // Held while the server answers, so that no other thread unloads it meanwhile.
  std::lock_guard lock(g_mutex);
  LoadedServer* server = nullptr;
  hr = Load(path, &server);
  if (FAILED(hr)) return hr;
  return server->getClassObject(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  // The factory reference from CoGetClassObject is released whatever CreateInstance returns; the
  // object, if made, holds its own references.
  hr = factory->CreateInstance(outer, riid, ppv);
  factory->Release();
  return hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  *clsid = GUID_NULL;
  std::string name = com::Utf16ToUtf8(progId);
  if (name.empty() || name.find('\\') != std::string::npos)
    return Fail(CO_E_CLASSSTRING, "'" + name + "' is not a valid ProgID");
  // A version-independent ProgID names its current version under CurVer; follow a few
  // steps of that, never a loop.
  std::string current = name;
  // Up to 8 CurVer hops, e.g. App.Doc to App.Doc.2. A hop stops early when CurVer is absent, empty
  // or names itself.
  for (int step = 0; step < 8; ++step) {
    std::string next;
    if (com::registry::GetText("HKEY_CLASSES_ROOT\\" + current + "\\CurVer", "", &next) !=
            ERROR_SUCCESS ||
        next.empty() || next == current)
      break;
    current = next;
  }
  std::string text;
  LONG rc = com::registry::GetText("HKEY_CLASSES_ROOT\\" + current + "\\CLSID", "", &text);
  // When the resolved version has no CLSID key, the name as given is tried instead.
  if (rc != ERROR_SUCCESS && current != name)
    rc = com::registry::GetText("HKEY_CLASSES_ROOT\\" + name + "\\CLSID", "", &text);
  // A registry that cannot be read is that fault, not an unregistered name.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    return Fail(REGDB_E_READREGDB, com::registry::LastErrorText());
  if (rc != ERROR_SUCCESS)
    return Fail(CO_E_CLASSSTRING, "The ProgID '" + name + "' is not registered");
  auto g = com::ParseGuid(text);
  if (!g)
    return Fail(CO_E_CLASSSTRING,
                "The ProgID '" + name + "' is registered with a malformed CLSID '" + text + "'");
  *clsid = *g;
  return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  std::string guid = com::GuidToString(clsid);
  std::string text;
  if (com::registry::GetText("HKEY_CLASSES_ROOT\\CLSID\\" + guid + "\\ProgID", "", &text) !=
          ERROR_SUCCESS ||
      text.empty())
    return Fail(REGDB_E_CLASSNOTREG, "Class " + guid + " has no ProgID in the registry");
  std::u16string wide = com::Utf8ToUtf16(text);
  // Room for the characters plus the terminator; the caller owns the string and frees it with
  // CoTaskMemFree.
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
  if (!out) return E_OUTOFMEMORY;
  std::copy(wide.begin(), wide.end(), out);
  out[wide.size()] = 0;
  *progId = out;
  return S_OK;
}

void CoFreeUnusedLibraries() {
  std::lock_guard lock(g_mutex);
  auto& servers = Servers();
  for (auto it = servers.begin(); it != servers.end();) {
    LoadedServer& s = it->second;
    // Each server with DllCanUnloadNow is asked in turn; erase returns the next iterator, so the
    // loop continues past a removed entry.
    if (s.canUnloadNow && s.canUnloadNow() == S_OK) {
      dlclose(s.handle);
      it = servers.erase(it);
    } else {
      ++it;
    }
  }
}

namespace com {
size_t LoadedServerCount() {
  std::lock_guard lock(g_mutex);
  return Servers().size();
}
}  // namespace com
