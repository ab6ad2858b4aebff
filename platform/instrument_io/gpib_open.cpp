// GPIB through linux-gpib, loaded when first needed so that the library works without it.
#include <dlfcn.h>

#include <mutex>

#include "instrument_io/address.h"
#include "instrument_io/bus_table.h"
#include "instrument_io/io_error.h"
#include "instrument_io/transport.h"

namespace instrument_io {
namespace {

// Status bits and error numbers of linux-gpib.
constexpr int kErr = 0x8000;
constexpr int kTimo = 0x4000;
constexpr int kEnd = 0x2000;
constexpr int kEosRead = 0x0400;
constexpr int kErrAbo = 6;  // I/O aborted, which a time-out reports
// The library is loaded at run time by this name. A missing library becomes IO_E_NO_GPIB when a
// GPIB address is opened.
constexpr const char* kLibrary = "libgpib.so.0";

// The entry points that dlsym found. failure stays empty only when the library loaded and every
// required call was found. ibeos may stay null, and the status, error and count each need either
// the per-thread function or the global variable.
struct GpibApi {
  int (*ibdev)(int, int, int, int, int, int) = nullptr;
  int (*ibwrt)(int, const void*, long) = nullptr;
  int (*ibrd)(int, void*, long) = nullptr;
  int (*ibtmo)(int, int) = nullptr;
  int (*ibonl)(int, int) = nullptr;
  int (*ibeos)(int, int) = nullptr;
  int (*threadIbsta)() = nullptr;
  int (*threadIberr)() = nullptr;
  long (*threadIbcntl)() = nullptr;
  int* ibsta = nullptr;
  int* iberr = nullptr;
  long* ibcntl = nullptr;
  std::string failure;  // why the library is not usable

  // The per-thread functions are preferred over the process-wide globals, which calls on other
  // threads also write.
  int Status() const { return threadIbsta ? threadIbsta() : *ibsta; }
  int Error() const { return threadIberr ? threadIberr() : *iberr; }
  long Count() const { return threadIbcntl ? threadIbcntl() : *ibcntl; }
};

const GpibApi& Api() {
  static GpibApi api;
  static std::once_flag once;
  // call_once loads the library once for all threads. A failure is recorded and not retried.
  std::call_once(once, [] {
    void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* e = dlerror();
      api.failure = std::string("GPIB needs linux-gpib, whose library ") + kLibrary +
                    " cannot be loaded" + (e ? std::string(" (") + e + ")" : std::string());
      return;
    }
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
    };
    sym(api.ibdev, "ibdev");
    sym(api.ibwrt, "ibwrt");
    sym(api.ibrd, "ibrd");
    sym(api.ibtmo, "ibtmo");
    sym(api.ibonl, "ibonl");
    sym(api.ibeos, "ibeos");
    sym(api.threadIbsta, "ThreadIbsta");
    sym(api.threadIberr, "ThreadIberr");
    sym(api.threadIbcntl, "ThreadIbcntl");
    sym(api.ibsta, "ibsta");
    sym(api.iberr, "iberr");
    sym(api.ibcntl, "ibcntl");
    if (!api.ibdev || !api.ibwrt || !api.ibrd || !api.ibtmo || !api.ibonl ||
        !(api.threadIbsta || api.ibsta) || !(api.threadIberr || api.iberr) ||
        !(api.threadIbcntl || api.ibcntl))
      api.failure = std::string("GPIB needs linux-gpib, but ") + kLibrary +
                    " lacks the calls ibdev, ibwrt, ibrd, ibtmo, ibonl and ibsta";
  });
  return api;
}

// The smallest of linux-gpib's time-out steps (10 us .. 1000 s) that covers `ms`.
int TimeoutCode(int ms) {
  static constexpr double kSteps[] = {0.01, 0.03, 0.1,  0.3,   1,     3,      10,     30,     100,
                                      300,  1000, 3000, 10000, 30000, 100000, 300000, 1000000};
  // Steps are in milliseconds, and step i gives code i+1. 2000 ms first fits 3000 ms, the 12th
  // step, so it gets code 12. Anything above 1000 s gets 17.
  for (int i = 0; i < 17; ++i)
    if (ms <= kSteps[i]) return i + 1;
  return 17;
}

class GpibTransport : public Transport {
 public:
  GpibTransport(const GpibApi& api, int ud) : api_(api), ud_(ud) {}
  // Takes the device offline, releasing the descriptor that ibdev returned.
  ~GpibTransport() override { api_.ibonl(ud_, 0); }

  // GPIB carries END with a byte, so Connection can frame messages without a terminator.
  bool MarksEnd() const override { return true; }

  IoResult Read(uint8_t* buffer, size_t size, Deadline deadline) override {
    int ms = RemainingMs(deadline);
    // An expired deadline reports a time-out without calling ibrd.
    if (ms <= 0) return {IoStatus::TimedOut, 0, false, {}};
    api_.ibtmo(ud_, TimeoutCode(ms));
    int sta = api_.ibrd(ud_, buffer, static_cast<long>(size));
    size_t n = static_cast<size_t>(api_.Count() > 0 ? api_.Count() : 0);
    if (sta & kErr) {
      // A time-out or abort that still brought bytes counts as Ok with no END, so the caller keeps
      // the bytes and reads again. With no bytes it is a time-out.
      if ((sta & kTimo) || api_.Error() == kErrAbo)
        return {n > 0 ? IoStatus::Ok : IoStatus::TimedOut, n, false, {}};
      return {IoStatus::Failed, n, false, "GPIB read error " + std::to_string(api_.Error())};
    }
    // The END bit means this read finished a message, and Fill records that as a message end.
    return {IoStatus::Ok, n, (sta & kEnd) != 0, {}};
  }

  IoResult Write(const uint8_t* data, size_t size, Deadline deadline) override {
    int ms = RemainingMs(deadline);
    // Even after the deadline has passed, a write gets a time-out of 1 ms (code 5).
    api_.ibtmo(ud_, TimeoutCode(ms > 0 ? ms : 1));
    int sta = api_.ibwrt(ud_, data, static_cast<long>(size));
    size_t n = static_cast<size_t>(api_.Count() > 0 ? api_.Count() : 0);
    if (sta & kErr) {
      if ((sta & kTimo) || api_.Error() == kErrAbo) return {IoStatus::TimedOut, n, false, {}};
      return {IoStatus::Failed, n, false, "GPIB write error " + std::to_string(api_.Error())};
    }
    // On success the whole buffer counts as sent, whatever ibcntl reports.
    return {IoStatus::Ok, size, false, {}};
  }

  void SetTermChar(int termChar) override {
    // The terminator byte goes in the low eight bits with the read-terminates flag, and a negative
    // value turns it off. Without ibeos in the library this does nothing.
    if (api_.ibeos) api_.ibeos(ud_, termChar >= 0 ? (kEosRead | (termChar & 0xff)) : 0);
  }

 private:
  const GpibApi& api_;
  int ud_;
};

}  // namespace

std::unique_ptr<Transport> OpenGpib(const Address& address, const OpenOptions&) {
  const GpibApi& api = Api();
  if (!api.failure.empty()) throw IoError(IO_E_NO_GPIB, api.failure);
  // Secondary addresses are passed as 0x60 + n; END is sent with the last byte.
  int sad = address.secondary >= 0 ? 0x60 + address.secondary : 0;
  // Opens with the 2000 ms time-out code (12) and no terminator byte. Each read and write then
  // sets its own time-out.
  int ud = api.ibdev(address.board, address.primary, sad, TimeoutCode(2000), 1, 0);
  if (ud < 0)
    throw IoError(IO_E_OPEN, "linux-gpib cannot open board " + std::to_string(address.board) +
                                 " device " + std::to_string(address.primary) + " (error " +
                                 std::to_string(api.Error()) + ")");
  return std::make_unique<GpibTransport>(api, ud);
}

}  // namespace instrument_io
