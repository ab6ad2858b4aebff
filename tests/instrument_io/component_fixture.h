// The registered instrument I/O server in a private registry, and small helpers around it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "InstrumentIO.h"
#include "all_bytes_file.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "com/ptr.h"
#include "com/registry.h"
#include "com/safearray.h"
#include "instrument_io/client/session_io.h"
#include "support/call_outcome.h"
#include "support/files.h"
#include "support/registered_servers.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace iotest {

using testsupport::ReadFile;
using testsupport::SimProcess;
using testsupport::TempDir;

// The adjacent string literals join at compile time into the library path under the build's
// SCRIVO_LIB_DIR.
inline const std::string kLibrary = SCRIVO_LIB_DIR "/libInstrumentIO.so";

// One private registry for the whole test program, with the server registered by regsvr.
class RegisteredServer : public ::testing::Environment {
 public:
  // The environment registers the server once for the whole test program. An empty error() means
  // registration succeeded, and any other value fails the environment set-up.
  void SetUp() override {
    servers_.emplace(std::vector<std::string>{kLibrary});
    ASSERT_EQ(servers_->error(), "");
  }
  // Resetting the optional destroys the registration object after all tests have run.
  void TearDown() override { servers_.reset(); }

 private:
  std::optional<testsupport::RegisteredServers> servers_;
};

using testsupport::Failure;
using testsupport::Outcome;

// On failure the expectation records the COM error description, and the returned pointer stays
// empty, so callers must not assume it is set.
inline com::ComPtr<IInstrumentIO> CreateIo() {
  com::ComPtr<IInstrumentIO> io;
  HRESULT hr = CoCreateInstance(CLSID_InstrumentIO, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IInstrumentIO, io.PutVoid());
  EXPECT_EQ(hr, S_OK) << com::Utf16ToUtf8(com::TakeError(hr).description);
  return io;
}

// The returned Failure lets tests check expected refusals. When the call reports S_OK, the session
// pointer must also be set.
inline Failure Open(IInstrumentIO* io, const std::string& address,
                    com::ComPtr<InstrumentSession>* session) {
  Failure f = Outcome(io->OpenSession(com::BStr(address).Get(), session->Put()));
  if (f.hr == S_OK) {
    EXPECT_TRUE(*session);
  }
  return f;
}

using session_io::Send;

inline std::string ReadText(InstrumentSession* s) {
  std::string text;
  HRESULT hr = session_io::ReadText(s, &text);
  EXPECT_EQ(hr, S_OK) << Outcome(hr).description;
  return text;
}

// A failed Send is recorded but the read is still attempted.
inline std::string Query(InstrumentSession* s, const std::string& command) {
  EXPECT_EQ(Send(s, command), S_OK);
  return ReadText(s);
}

// The bytes of an "I1" read, with the array's bounds checked.
inline std::string ReadBlock(InstrumentSession* s, HRESULT* result = nullptr) {
  com::Variant v;
  // The "I1" format must yield a one-dimensional byte array starting at index 0.
  HRESULT hr = s->ReadFormatted(v.Get(), com::BStr("I1").Get());
  if (result) *result = hr;
  if (hr != S_OK) return {};
  EXPECT_EQ(v.Type(), VT_ARRAY | VT_UI1);
  SAFEARRAY* sa = v->parray;
  // The sentinel -1 makes the lower-bound check fail if SafeArrayGetLBound leaves the value unset.
  LONG lower = -1, upper = -2;
  EXPECT_EQ(SafeArrayGetDim(sa), 1u);
  SafeArrayGetLBound(sa, 1, &lower);
  SafeArrayGetUBound(sa, 1, &upper);
  EXPECT_EQ(lower, 0);
  void* data = nullptr;
  SafeArrayAccessData(sa, &data);
  // With the lower bound 0, the length is upper + 1. For example, bounds 0..9 give 10 bytes.
  std::string bytes(static_cast<const char*>(data), static_cast<size_t>(upper + 1));
  SafeArrayUnaccessData(sa);
  return bytes;
}

}  // namespace iotest
