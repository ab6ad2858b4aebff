// What the Tavenor tests share: a private registry and COM for each test suite, and the
// add-in created as a host creates it, by its ProgID through the class registry.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Tavenor.h"
#include "com/activation.h"
#include "com/ptr.h"
#include "com/strings.h"
#include "support/registered_servers.h"

namespace addintest {

// A text the caller was given, freed once read.
inline std::string Text(BSTR b) {
  std::string s = com::Utf16ToUtf8(std::u16string_view(b ? b : u"", SysStringLen(b)));
  SysFreeString(b);
  return s;
}

// Each test registers what it needs in SetUp: a test may unregister a server.
class AddinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers_.emplace(); }
  static void TearDownTestSuite() { servers_.reset(); }

  static com::ComPtr<_IScrivo> Create() {
    CLSID clsid{};
    com::ComPtr<_IScrivo> p;
    EXPECT_EQ(CLSIDFromProgID(u"Tavenor.IScrivo", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_IScrivo);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__IScrivo, p.PutVoid()),
              S_OK);
    return p;
  }

 private:
  static inline std::optional<testsupport::RegisteredServers> servers_;
};

inline const std::string kLibrary = SCRIVO_LIB_DIR "/libTavenor.so";

// The add-in alone registered.
class AddinObject : public AddinTest {
 protected:
  void SetUp() override { ASSERT_EQ(testsupport::RegisterServers({kLibrary}), ""); }
};

}  // namespace addintest
