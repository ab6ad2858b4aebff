/*
 * Backs the capture tests with shared fixtures. The responder swaps itself in as the UI responder
 * for its lifetime. The environment points TMPDIR at a fresh folder, registers the servers, and
 * opens sessions through COM. The recording session forwards each call to a real session while
 * logging settings, reference counts and timed commands.
 */
#include "capture_fixture.h"

#include "capture/modUtilities7612.h"
#include "com/activation.h"
#include "com/errorinfo.h"

// A message box brings up Qt's font database, whose fontconfig cache lives as long as the
// process: not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace capturetest {

// The previous responder is kept so the destructor can restore it, which lets responders nest.
RecordingResponder::RecordingResponder() : previous_(ui::SetResponder(this)) {}
RecordingResponder::~RecordingResponder() { ui::SetResponder(previous_); }

ui::Answer RecordingResponder::OnMessageBox(const ui::MessageBoxRequest& box) {
  boxes.push_back(box);
  return box.defaultAnswer;
}

void RecordingResponder::OnModal(ui::Form& form) {
  ADD_FAILURE() << "unexpected modal window " << form.Name();
}

CaptureEnvironment::CaptureEnvironment(const std::vector<std::string>& libraries)
    : tmpdir_("TMPDIR", temp_.path()) {
  servers_.emplace(libraries);
  EXPECT_EQ(servers_->error(), "");
}

CaptureEnvironment::~CaptureEnvironment() {
  // The destructor body runs before members are destroyed, so these references are dropped while
  // the servers are still registered and the folder still exists.
  SharedSession = nullptr;
  SharedIoFactory = nullptr;
}

std::unique_ptr<testsupport::SimProcess> CaptureEnvironment::StartSim(
    std::vector<std::string> args) {
  args.insert(args.begin(), {"--port", "0"});
  return std::make_unique<testsupport::SimProcess>(std::move(args));
}

com::ComPtr<InstrumentSession> CaptureEnvironment::Open(const std::string& address) {
  com::ComPtr<IInstrumentIO> io;
  HRESULT hr = CoCreateInstance(CLSID_InstrumentIO, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IInstrumentIO, io.PutVoid());
  EXPECT_EQ(hr, S_OK) << Describe(hr);
  com::ComPtr<InstrumentSession> session;
  // If creation failed, io is null and an empty session is returned after the failure has been
  // reported.
  if (io) {
    hr = io->OpenSession(com::BStr(address).Get(), session.Put());
    EXPECT_EQ(hr, S_OK) << Describe(hr);
  }
  return session;
}

std::string Describe(HRESULT hr) {
  return com::FormatResult(hr) + ": " + com::Utf16ToUtf8(com::TakeError(hr).description);
}

HRESULT RecordingSession::QueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_InstrumentSession) {
    *ppv = static_cast<InstrumentSession*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT RecordingSession::GetTypeInfoCount(UINT* count) {
  *count = 0;
  return S_OK;
}

HRESULT RecordingSession::get_SessionAddress(BSTR* address) {
  return real_->get_SessionAddress(address);
}

HRESULT RecordingSession::WriteCommand(VARIANT command) {
  // The count is taken before forwarding, so the test sees the references held while the command
  // went out.
  refsAtCommands.push_back(refs_);
  Line line;
  line.ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  line.dir = '<';
  // A command that is not a BSTR is logged with empty text.
  if (command.vt == VT_BSTR)
    line.text =
        com::Utf16ToUtf8(std::u16string_view(command.bstrVal, SysStringLen(command.bstrVal)));
  sent.push_back(line);
  return real_->WriteCommand(command);
}

HRESULT RecordingSession::ReadFormatted(VARIANT* data, BSTR format) {
  return real_->ReadFormatted(data, format);
}

HRESULT RecordingSession::get_TimeoutMs(LONG* ms) {
  // Until something is put, the real session's value is read back.
  if (!haveAsked_) return real_->get_TimeoutMs(ms);
  *ms = asked_;
  return S_OK;
}

HRESULT RecordingSession::put_TimeoutMs(LONG ms) {
  settings.push_back({"TimeoutMs", ms});
  asked_ = ms;
  haveAsked_ = true;
  // With shortTimeoutMs 1000, a request of 15000 goes to the real session as 1000, while 10000
  // passes through unchanged.
  bool shorten = shortTimeoutMs > 0 && ms >= longTimeoutMs;
  return real_->put_TimeoutMs(shorten ? shortTimeoutMs : ms);
}

HRESULT RecordingSession::put_TermChar(LONG termChar) {
  settings.push_back({"TermChar", termChar});
  return real_->put_TermChar(termChar);
}

}  // namespace capturetest
