// scrivo capture: one request of an add-in, or a series of them, each printing the five
// lines of its outcome.
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <thread>

#include "host/addin.h"
#include "host/capture_args.h"
#include "host/catalog.h"
#include "host/commands.h"
#include "host/frame_name.h"
#include "host/picture.h"
#include "trace/trace.h"
#include "ui/ui.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kCaptureUsage[] =
    "usage: scrivo capture [--batch] [--set NAME=VALUE]... [--out FILE] [--trace FILE]\n"
    "                      [--interval SECONDS] [--frames N] [PROGID]\n";

// A series stops after this many failed frames in a row.
constexpr int kFailuresInARow = 3;

// Starts the trace in `path` (emptied), for this process and every component in it.
bool StartTrace(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot write the trace " + path + ": " + std::strerror(errno);
    return false;
  }
  close(fd);
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  setenv(trace::kVariable, ec ? path.c_str() : absolute.c_str(), 1);
  return true;
}

// Ctrl-C ends a series after the frame under way (a second one ends the process).
volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) {
  interrupted = 1;
  std::signal(SIGINT, SIG_DFL);
}

class InterruptStopsSeries {
 public:
  InterruptStopsSeries() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESTART;  // the request under way goes on undisturbed
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &before_);
  }
  ~InterruptStopsSeries() { sigaction(SIGINT, &before_, nullptr); }

 private:
  struct sigaction before_ {};
};

// Waits until `when`; false when Ctrl-C came first.
bool WaitUntil(Clock::time_point when) {
  while (!interrupted && Clock::now() < when)
    std::this_thread::sleep_for(
        std::min<Clock::duration>(when - Clock::now(), std::chrono::milliseconds(50)));
  return !interrupted;
}

bool SameFile(const std::string& a, const std::string& b) {
  QString ca = QFileInfo(QString::fromStdString(a)).canonicalFilePath();
  return !ca.isEmpty() && ca == QFileInfo(QString::fromStdString(b)).canonicalFilePath();
}

// One request: its five lines on `out`, and the picture written to `target` when one is
// named. False with the reason on `err` when no picture came or it could not be written.
bool TakeFrame(AddIn& addIn, std::optional<bool> showDialog, const std::string& target,
               const std::string& who, std::ostream& out, std::ostream& err) {
  trace::Line("scrivo", who + "request to " + addIn.ProgId());
  Outcome outcome = addIn.RunRequest(showDialog);
  out << "cancel=" << (outcome.cancel ? "True" : "False") << "\n"
      << "BMPfilePath=" << outcome.bmpFilePath << "\n"
      << "ModifiedMenuName=" << outcome.modifiedMenuName << "\n"
      << "DataType=" << outcome.dataType << "\n"
      << "ActionType=" << outcome.actionType << "\n";
  out.flush();
  trace::Line("scrivo", who + "cancel=" + (outcome.cancel ? "True" : "False") +
                            " BMPfilePath=" + outcome.bmpFilePath);
  if (!outcome.callError.empty()) {
    err << "scrivo capture: " << who << outcome.callError << "\n";
    return false;
  }
  if (outcome.cancel) {
    // One request's own lines say it; a series names the frame.
    if (!who.empty()) err << "scrivo capture: " << who << "no picture (cancel=True)\n";
    return false;
  }
  if (target.empty()) return true;  // BMPfilePath is the result: the file stays

  if (outcome.dataType != kPictureData) {
    err << "scrivo capture: " << who << "no picture to write to " << target
        << ": the add-in returned DataType " << outcome.dataType << ", not " << kPictureData
        << " (a picture)\n";
    return false;
  }
  QByteArray bytes;
  QImage image;
  QString why;
  if (!ReadBitmap(QString::fromStdString(outcome.bmpFilePath), &bytes, &image, &why) ||
      !WritePicture(QString::fromStdString(target), bytes, image, &why)) {
    err << "scrivo capture: " << who << why.toStdString() << "\n";
    return false;
  }
  // The picture is in `target` now: the add-in's bitmap would only fill the temporary
  // folder, a few hundred kilobytes a frame.
  if (!SameFile(outcome.bmpFilePath, target))
    QFile::remove(QString::fromStdString(outcome.bmpFilePath));
  return true;
}

}  // namespace

int CaptureCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CaptureArgs parsed;
  std::string error;
  if (!ParseCaptureArgs(args, &parsed, &error)) {
    err << "scrivo capture: " << error << "\n" << kCaptureUsage;
    return kUnusable;
  }
  // Everything that can be checked is, before the instrument is asked for anything.
  if (!parsed.out.empty()) {
    std::string first = parsed.series ? FrameName(parsed.out, 1, std::time(nullptr)) : parsed.out;
    QString why;
    if (!CheckPictureTarget(QString::fromStdString(first), &why)) {
      err << "scrivo capture: " << why.toStdString() << "\n";
      return kUnusable;
    }
  }
  if (!parsed.trace.empty() && !StartTrace(parsed.trace, &error)) {
    err << "scrivo capture: " << error << "\n";
    return kUnusable;
  }
  if (parsed.batch) ui::SetBatchMode(true);

  auto addIn = AddIn::Create(parsed.progId, &error);
  if (!addIn) {
    err << "scrivo capture: " << error << "\n";
    return kUnusable;
  }
  for (const auto& member : AddInMembers()) {
    if (!addIn->Has(member)) {
      err << "scrivo capture: " << parsed.progId << " is not an add-in (it has no " << member
          << ")\n";
      return kUnusable;
    }
  }
  for (const auto& [name, value] : parsed.sets) {
    if (!addIn->SetText(name, value, &error)) {
      err << "scrivo capture: " << error << "\n";
      return kUnusable;
    }
  }

  // Batch mode shows the add-in's dialog, as the window does, and answers it: what the
  // dialog says ("Not Connected") then reaches standard error. A --set of its own wins.
  std::optional<bool> showDialog;
  if (parsed.batch) showDialog = true;
  for (const auto& set : parsed.sets)
    if (QString::fromStdString(set.first).compare(u"showDialog", Qt::CaseInsensitive) == 0)
      showDialog.reset();

  int status = kCaptured;
  if (!parsed.series) {
    if (!TakeFrame(*addIn, showDialog, parsed.out, "", out, err)) status = kNoPicture;
  } else {
    interrupted = 0;
    InterruptStopsSeries stopper;
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(parsed.interval));
    Clock::time_point start = Clock::now();
    int failuresInARow = 0;
    for (long frame = 1; parsed.frames == 0 || frame <= parsed.frames; ++frame) {
      if (frame > 1) {
        // Start to start; a frame that took longer than the interval is followed at once.
        start = std::max(start + interval, Clock::now());
        if (!WaitUntil(start)) break;
      }
      std::string target =
          parsed.out.empty() ? "" : FrameName(parsed.out, frame, std::time(nullptr));
      if (TakeFrame(*addIn, showDialog, target, "frame " + std::to_string(frame) + ": ", out,
                    err)) {
        failuresInARow = 0;
        continue;
      }
      status = kNoPicture;
      if (++failuresInARow == kFailuresInARow) {
        err << "scrivo capture: " << kFailuresInARow << " frames in a row failed; stopped\n";
        break;
      }
      if (interrupted) break;
    }
    if (interrupted) err << "scrivo capture: interrupted\n";
  }
  if (status != kCaptured && trace::On())
    err << "scrivo capture: the I/O trace is in " << std::getenv(trace::kVariable) << "\n";
  return status;
}

}  // namespace host
