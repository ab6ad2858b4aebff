// What the converter's component tests share: Rastova registered into a private registry,
// created by its ProgID, and its module's entry points when a test loads it by hand.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Rastova.h"
#include "com/activation.h"
#include "com/ptr.h"
#include "support/registered_servers.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace rastovatest {

// The macro is a string literal, so adjacent-literal concatenation builds the full path at compile
// time.
inline const std::string kLibrary = SCRIVO_LIB_DIR "/libRastova.so";
inline const std::string kRegsvr = SCRIVO_BIN_DIR "/regsvr";
// The CLSID and LIBID are used to build registry key paths, and the registration test compares
// against them exactly.
inline const std::string kClsid = "{2621762B-0DED-4A5D-81D1-F27C56D18377}";
inline const std::string kLibid = "{F4634414-0881-4BCA-A010-3BC14741C199}";

// A shell command line; its exit status and everything it printed.
inline testsupport::RunResult RunCommand(const std::string& line) { return testsupport::Run(line); }

// Every pointer stays null when its symbol is missing or the library did not open.
struct Exports {
  void* handle = nullptr;
  HRESULT (*canUnloadNow)() = nullptr;
  HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;
};

// RTLD_NOW resolves all symbols at open, so a missing dependency fails here and dlerror() can
// report it. On failure only the null handle comes back. The caller owns the handle and must
// dlclose it.
inline Exports Load(const std::string& path) {
  Exports e;
  e.handle = dlopen(path.c_str(), RTLD_NOW);
  if (!e.handle) return e;
  e.canUnloadNow = reinterpret_cast<HRESULT (*)()>(dlsym(e.handle, "DllCanUnloadNow"));
  e.getClassObject =
      reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(e.handle, "DllGetClassObject"));
  e.registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(e.handle, "DllRegisterServer"));
  e.unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(e.handle, "DllUnregisterServer"));
  return e;
}

class RastovaTest : public ::testing::Test {
 protected:
  // The registered servers live for the whole suite and exist before any test's SetUp.
  static void SetUpTestSuite() { servers_.emplace(); }
  static void TearDownTestSuite() { servers_.reset(); }

  void SetUp() override {
    // An empty string means success. Registration runs before every test, because some tests
    // unregister the server.
    ASSERT_EQ(testsupport::RegisterServers({kLibrary}), "");
    // Each test gets its own temporary folder, and Path builds names inside it.
    temp_.emplace();
    folder_ = temp_->path();
  }
  void TearDown() override { temp_.reset(); }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  // EXPECT is used because gtest's ASSERT macros cannot appear in a function that returns a value.
  // On failure an empty pointer comes back, and callers then ASSERT_TRUE on it.
  static com::ComPtr<ITiffToBitmap> Create() {
    CLSID clsid{};
    com::ComPtr<ITiffToBitmap> p;
    EXPECT_EQ(CLSIDFromProgID(u"Rastova.TiffToBitmap", &clsid), S_OK);
    EXPECT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITiffToBitmap, p.PutVoid()),
        S_OK);
    return p;
  }

  static HRESULT Convert(ITiffToBitmap* c, const std::string& in, const std::string& out) {
    // The BStr objects own the strings until the call returns.
    com::BStr a(in), b(out);
    return c->Convert(a.Get(), b.Get());
  }

  static inline std::optional<testsupport::RegisteredServers> servers_;
  std::optional<testsupport::TempDir> temp_;
  std::string folder_;
};

}  // namespace rastovatest
