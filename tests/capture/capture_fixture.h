// What the capture tests share: servers registered in a private registry, a temporary
// folder of their own, a responder that records message boxes, the simulator's transcript,
// and a session wrapper that records what is set on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "InstrumentIO.h"
#include "com/ptr.h"
#include "support/counted_dispatch.h"
#include "support/registered_servers.h"
#include "support/scoped_env.h"
#include "support/sim_process.h"
#include "support/sim_transcript.h"
#include "support/temp_dir.h"
#include "ui/ui.h"

namespace capturetest {

inline const std::string kIoLibrary = SCRIVO_LIB_DIR "/libInstrumentIO.so";
inline const std::string kConverterLibrary = SCRIVO_LIB_DIR "/libRastova.so";

using testsupport::ScopedEnv;

// Records every message box and answers it with its default button; a modal window is a
// failure (the capture shows none).
class RecordingResponder : public ui::Responder {
 public:
  RecordingResponder();
  ~RecordingResponder() override;
  ui::Answer OnMessageBox(const ui::MessageBoxRequest& box) override;
  void OnModal(ui::Form& form) override;

  std::vector<ui::MessageBoxRequest> boxes;

 private:
  ui::Responder* previous_;
};

// The simulator's transcript.
using Line = testsupport::TranscriptLine;
using testsupport::Commands;
using testsupport::CommandTexts;

// Every capture test: the server libraries registered (the instrument I/O library and the
// converter unless told otherwise), COM
// initialised, $TMPDIR a fresh folder, a responder installed, and the shared session
// dropped at the end.
class CaptureEnvironment : public ::testing::Test {
 protected:
  explicit CaptureEnvironment(const std::vector<std::string>& libraries = {kIoLibrary,
                                                                           kConverterLibrary});
  ~CaptureEnvironment() override;

  std::unique_ptr<testsupport::SimProcess> StartSim(std::vector<std::string> args);
  com::ComPtr<InstrumentSession> Open(const std::string& address);

  testsupport::TempDir temp_;
  ScopedEnv tmpdir_;
  std::optional<testsupport::RegisteredServers> servers_;
  RecordingResponder responder_;
};

// The description of a failed result, with the thread's error information taken.
std::string Describe(HRESULT hr);

// A session that forwards to a real one and records what the capture sets on it. Reads
// asked for `longTimeoutMs` or more run under `shortTimeoutMs` instead, so that a test of a
// read time-out need not wait the capture's full 15 s; the value asked for is what is
// recorded and what TimeoutMs reads back.
class RecordingSession : public testsupport::WithoutLateBinding<InstrumentSession> {
 public:
  explicit RecordingSession(com::ComPtr<InstrumentSession> real) : real_(std::move(real)) {}

  struct Setting {
    std::string name;  // "TimeoutMs" or "TermChar"
    LONG value;
  };
  std::vector<Setting> settings;
  std::vector<ULONG> refsAtCommands;  // the reference count while each command was sent
  std::vector<Line> sent;             // each command as the capture sent it, timed here
  LONG longTimeoutMs = 15000;
  LONG shortTimeoutMs = 0;  // 0: no shortening
  ULONG refs() const { return refs_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // owned by the test
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE get_SessionAddress(BSTR* address) override;
  HRESULT STDMETHODCALLTYPE WriteCommand(VARIANT command) override;
  HRESULT STDMETHODCALLTYPE ReadFormatted(VARIANT* data, BSTR format) override;
  HRESULT STDMETHODCALLTYPE get_TimeoutMs(LONG* ms) override;
  HRESULT STDMETHODCALLTYPE put_TimeoutMs(LONG ms) override;
  HRESULT STDMETHODCALLTYPE put_TermChar(LONG termChar) override;

 private:
  com::ComPtr<InstrumentSession> real_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  ULONG refs_ = 0;
  LONG asked_ = 0;
  bool haveAsked_ = false;
};

}  // namespace capturetest
