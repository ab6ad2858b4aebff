// GPIB listeners through linux-gpib, loaded at run time: without it the finder quietly
// finds nothing. Each step probes one primary address with ibln, which addresses it as a
// listener and looks for a device that answers; that is bounded by the board's time-out.
#include <dlfcn.h>

#include "discovery/finder.h"

namespace discovery {
namespace {

constexpr int kBoards = 4;
constexpr int kFirstPad = 1;  // 0 is usually the controller itself
constexpr int kLastPad = 30;
constexpr int kPads = kLastPad - kFirstPad + 1;
constexpr int kStepsPerBoard = 1 + kPads;  // open the board, then one probe per address
constexpr int kErr = 0x8000;               // ibsta: the call failed
constexpr int kNoSad = 0;
constexpr int kT300ms = 10;

struct GpibCalls {
  int (*ibdev)(int, int, int, int, int, int) = nullptr;
  int (*ibln)(int, int, int, short*) = nullptr;
  int (*ibonl)(int, int) = nullptr;
};

class GpibFinder : public Finder {
 public:
  explicit GpibFinder(std::string library) : library_(std::move(library)) {}
  ~GpibFinder() override { CloseBoard(); }

  std::string What() const override { return "GPIB listeners"; }

  void Start() override {
    CloseBoard();
    step_ = 0;
    // linux-gpib stays loaded once loaded: it keeps per-thread state and is shared with
    // the instrument I/O library.
    if (!loaded_) {
      loaded_ = true;
      if (void* lib = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        calls_.ibdev = reinterpret_cast<decltype(calls_.ibdev)>(dlsym(lib, "ibdev"));
        calls_.ibln = reinterpret_cast<decltype(calls_.ibln)>(dlsym(lib, "ibln"));
        calls_.ibonl = reinterpret_cast<decltype(calls_.ibonl)>(dlsym(lib, "ibonl"));
      }
    }
    usable_ = calls_.ibdev && calls_.ibln && calls_.ibonl;
  }

  bool Step(std::vector<Found>* found) override {
    if (!usable_ || step_ >= kBoards * kStepsPerBoard) return false;
    int board = step_ / kStepsPerBoard;
    int within = step_ % kStepsPerBoard;
    if (within == 0) {
      // A device descriptor on the board: ibln probes through the board it belongs to.
      ud_ = calls_.ibdev(board, 0, kNoSad, kT300ms, 1, 0);
      if (ud_ < 0) {
        step_ = (board + 1) * kStepsPerBoard;  // no such board
        return step_ < kBoards * kStepsPerBoard;
      }
    } else {
      int pad = kFirstPad + within - 1;
      short listener = 0;
      int status = calls_.ibln(ud_, pad, kNoSad, &listener);
      if (status & kErr) {
        CloseBoard();  // the board cannot probe: no controller, bus error
        step_ = (board + 1) * kStepsPerBoard;
        return step_ < kBoards * kStepsPerBoard;
      }
      if (listener)
        found->push_back({"GPIB" + std::to_string(board) + "::" + std::to_string(pad) + "::INSTR",
                          "GPIB listener", ""});
      if (within == kPads) CloseBoard();
    }
    ++step_;
    return step_ < kBoards * kStepsPerBoard;
  }

  int StepsDone() const override { return usable_ ? step_ : 0; }
  int StepsKnown() const override { return usable_ ? kBoards * kStepsPerBoard : 0; }

 private:
  void CloseBoard() {
    if (ud_ >= 0 && calls_.ibonl) calls_.ibonl(ud_, 0);
    ud_ = -1;
  }

  std::string library_;
  bool loaded_ = false;
  bool usable_ = false;
  GpibCalls calls_;
  int step_ = 0;
  int ud_ = -1;
};

}  // namespace

std::unique_ptr<Finder> MakeGpibFinder(std::string library) {
  return std::make_unique<GpibFinder>(std::move(library));
}

}  // namespace discovery
