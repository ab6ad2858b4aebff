#include "capture/mod7612ABMP.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "Rastova.h"
#include "capture/modTempFileName.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "com/strings.h"
#include "instrument_io/client/session_io.h"
#include "os/os.h"
#include "shared/error_mode.h"
#include "shared/values.h"
#include "ui/ui.h"

namespace {

constexpr char kFilePrefix[] = "qrl";
constexpr char kBaseName[] = "SCREEN";
constexpr char kNameSuffix[] = "_T";
constexpr char kNameExtension[] = ".TIF";

constexpr LONG kCaptureTimeoutMs = 15000;
constexpr LONG kIdleTimeoutMs = 10000;
constexpr LONG kNoTermChar = -1;
constexpr LONG kLineFeed = 10;
constexpr DWORD kPurgeWaitMs = 100;
constexpr DWORD kSaveWaitMs = 500;
constexpr DWORD kReadWaitMs = 100;

// A block this long means more may follow; each further block gets this much room; the
// transfer never reads more blocks than this.
constexpr std::size_t kFullBlock = 16384;
constexpr std::size_t kBlockRoom = 17000;
constexpr int kMaxBlocks = 6;

constexpr char kErrorTitle[] = "Quorell Scrivo 2";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The command sequence on one session; every failing call ends it (report mode).
class Sequence {
 public:
  explicit Sequence(InstrumentSession* session) : session_(session) {}

  void Send(const std::string& command) { errors_.Step(session_io::Send(session_, command)); }
  std::string ReadText() {
    std::string text;
    errors_.Step(session_io::ReadText(session_, &text));
    return text;
  }
  // "*OPC?" holds the sequence until the analyzer has done everything sent before it.
  void WaitForCompletion() {
    Send("*OPC?");
    ReadText();
  }
  std::vector<std::uint8_t> ReadBlock() {
    Send("READ?");
    Sleep(kReadWaitMs);
    std::vector<std::uint8_t> block;
    errors_.Step(session_io::ReadBlock(session_, &block));
    return block;
  }
  void SetTimeout(LONG ms) { errors_.Step(session_->put_TimeoutMs(ms)); }
  void SetTermChar(LONG value) { errors_.Step(session_->put_TermChar(value)); }
  void Fail(HRESULT hr, std::string description) { errors_.Note(hr, std::move(description)); }

 private:
  InstrumentSession* session_;
  ErrorMode errors_;  // report mode
};

void Purge(Sequence& seq, const std::string& name) {
  seq.Send("PURG '" + name + "'");
  Sleep(kPurgeWaitMs);
  seq.WaitForCompletion();
}

// The stored file's name in the listing after the save; the base name, after a warning,
// when neither form is there.
std::string StoredName(const std::string& listing) {
  const std::string suffixed = std::string(kBaseName) + kNameSuffix;
  const std::string extended = std::string(kBaseName) + kNameExtension;
  if (Contains(listing, suffixed)) return suffixed;
  if (Contains(listing, extended)) return extended;
  ui::MsgBox(kAppTitle, std::string("Unable to find file ") + kBaseName + " " + "in instrument",
             ui::OKOnly);
  return kBaseName;
}

// The open file's blocks, one after the other, at most kMaxBlocks of them.
std::vector<std::uint8_t> TransferBlocks(Sequence& seq) {
  std::vector<std::uint8_t> block = seq.ReadBlock();
  std::vector<std::uint8_t> image = block;
  for (int read = 1; read < kMaxBlocks; ++read) {
    if (block.size() < kFullBlock) break;
    const std::size_t used = image.size();
    image.resize(used + kBlockRoom);
    block = seq.ReadBlock();
    if (block.size() > kBlockRoom)
      seq.Fail(DISP_E_BADINDEX, "Subscript out of range: a block of " +
                                    std::to_string(block.size()) + " bytes after one of " +
                                    std::to_string(kFullBlock) + " does not fit the " +
                                    std::to_string(kBlockRoom) + " bytes made ready for it");
    std::copy(block.begin(), block.end(), image.begin() + static_cast<std::ptrdiff_t>(used));
    image.resize(used + block.size());
  }
  return image;
}

// What opening a file for the image may meet: a link planted at the name is refused, and
// anything but a regular file (a FIFO would block the open) as well.
int OpenImageFile(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The error path: the flag, the session put back, the message; nothing more is sent. A
// failure to put the session back leaves at once, without a message.
HRESULT CaptureFailed(com::ComPtr<InstrumentSession>& session, const std::string& imagePath,
                      VARIANT_BOOL& failed, const StepError& error) {
  failed = VARIANT_TRUE;
  if (!session) return com::SetError(E_POINTER, "No instrument session is open");
  if (HRESULT hr = session->put_TimeoutMs(kIdleTimeoutMs); FAILED(hr)) return hr;
  if (HRESULT hr = session->put_TermChar(kLineFeed); FAILED(hr)) return hr;
  ui::MsgBox(
      kAppTitle,
      "Unable to load image file. " + std::string("\r\n") + error.description + "\r\n" + imagePath,
      static_cast<int>(ui::OKOnly) | ui::Critical, kErrorTitle);
  return S_OK;
}

}  // namespace

HRESULT CaptureScreenImage(com::ComPtr<InstrumentSession>& Session, std::string& ImagePath,
                           VARIANT_BOOL& Failed) {
  try {
    std::string prefix = kFilePrefix;
    ImagePath = MakeTempFileName(prefix);

    com::ComPtr<InstrumentSession> own = Session;
    if (!own) throw StepError{E_POINTER, "No instrument session is open"};
    Sequence seq(own.Get());
    seq.SetTimeout(kCaptureTimeoutMs);
    seq.SetTermChar(kNoTermChar);
    seq.Send("*cls");

    seq.Send("CAT?");
    const std::string before = seq.ReadText();
    // Both tests look at the listing from before the purges.
    const std::string suffixed = std::string(kBaseName) + kNameSuffix;
    const std::string extended = std::string(kBaseName) + kNameExtension;
    if (Contains(before, suffixed)) Purge(seq, suffixed);
    if (Contains(before, extended)) Purge(seq, extended);

    seq.Send("STODMEMO");
    seq.Send(std::string("SAVDTIF '") + kBaseName + "'");
    Sleep(kSaveWaitMs);
    seq.WaitForCompletion();

    seq.Send("CAT?");
    const std::string name = StoredName(seq.ReadText());
    seq.Send("ROPEN '" + name + "'");
    std::vector<std::uint8_t> image = TransferBlocks(seq);

    seq.Send("CLOSE");
    seq.SetTimeout(kIdleTimeoutMs);
    seq.SetTermChar(kLineFeed);
    own.Reset();

    WriteImageFile(ImagePath, image, Failed);
    if (!Failed) {
      ErrorMode errors;  // report mode
      errors.Step(ConvertImageFile(ImagePath));
    }
    return S_OK;
  } catch (const StepError& e) {
    return CaptureFailed(Session, ImagePath, Failed, e);
  } catch (const std::bad_alloc&) {
    return CaptureFailed(Session, ImagePath, Failed, StepError{E_OUTOFMEMORY, "Out of memory"});
  }
}

void WriteImageFile(const std::string& ImagePath, const std::vector<std::uint8_t>& ImageBytes,
                    VARIANT_BOOL& Failed) {
  bool lossy = false;
  const std::string path = com::ToCodePage(com::Utf8ToUtf16(ImagePath), &lossy);
  int fd = path.empty() || lossy ? -1 : OpenImageFile(path);
  if (fd < 0) {
    Failed = VARIANT_TRUE;
    return;
  }
  // Cut to the image's length, so a longer file that was there leaves no stale tail.
  bool written = WriteAll(fd, ImageBytes.data(), ImageBytes.size()) &&
                 ftruncate(fd, static_cast<off_t>(ImageBytes.size())) == 0;
  if (close(fd) != 0) written = false;
  if (!written) Failed = VARIANT_TRUE;
}

HRESULT ConvertImageFile(const std::string& ImagePath) {
  com::ComPtr<ITiffToBitmap> converter;
  HRESULT hr = CoCreateInstance(CLSID_TiffToBitmap, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ITiffToBitmap, converter.PutVoid());
  if (FAILED(hr)) return hr;
  // The converter answers with result codes alone: no earlier information may pass for its.
  SetErrorInfo(0, nullptr);
  com::BStr pathToTiff(ImagePath);
  com::BStr pathToBitmap(ImagePath);
  return converter->Convert(pathToTiff.Get(), pathToBitmap.Get());
}
