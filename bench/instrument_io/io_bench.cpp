// Throughput and latency of the instrument I/O library against analyzer-sim, each beside a
// plain loopback baseline measured in the same run:
//   a 16 MiB "READ?" block through InstrumentSession vs the same bytes over a bare socket,
//   on raw TCP, on VXI-11 and on HiSLIP;
//   the "*idn?" round trip through InstrumentSession vs the same query on a bare socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "InstrumentIO.h"
#include "all_bytes_file.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "com/ptr.h"
#include "com/safearray.h"
#include "support/files.h"
#include "support/portmap_address.h"
#include "support/private_registry.h"
#include "support/run.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
// 16 << 20 = 16,777,216 bytes. This is the size of the preloaded file, of the simulator's block,
// and of the count BlockSeconds checks.
constexpr size_t kBlock = size_t{16} << 20;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sorts a copy. With an even count it picks the upper of the two middle values.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Prints the description of hr, as com::TakeError reports it, and exits with 1.
[[noreturn]] void Die(const char* what, HRESULT hr) {
  std::fprintf(stderr, "io_bench: %s: %s\n", what,
               com::Utf16ToUtf8(com::TakeError(hr).description).c_str());
  std::exit(1);
}

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) Die(what, hr);
}

// Any failed command ends the run, with the command text as the reason.
void Write(InstrumentSession* s, const char* command) {
  com::Variant v = com::Variant::FromText(std::string_view(command));
  Check(s->WriteCommand(*v.Get()), command);
}

// Seconds to read one 16 MiB block over a bare loopback TCP connection.
double PlainSocketCopy(const std::vector<char>& bytes) {
  // The listener is bound to loopback port 0, so the kernel picks a free port. getsockname then
  // writes that port back into a, so the connect below reaches it.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 1);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  // The connect can complete before accept because the listen backlog holds the pending
  // connection.
  connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int server = accept(listener, nullptr, nullptr);
  std::vector<char> in(bytes.size());
  // The clock starts before the sender thread is created, so thread start-up counts against the
  // baseline.
  auto start = Clock::now();
  std::thread sender([&] {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = send(server, bytes.data() + done, bytes.size() - done, 0);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  });
  size_t got = 0;
  while (got < in.size()) {
    ssize_t n = recv(client, in.data() + got, in.size() - got, 0);
    // The loop ends when all bytes have arrived, or early on close or error.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  double s = Seconds(Clock::now() - start);
  // The join comes after the time is taken, so the span ends at the last received byte.
  sender.join();
  close(server);
  close(client);
  close(listener);
  return s;
}

// A bare TCP connection with TCP_NODELAY, or -1.
int ConnectRaw(const std::string& host, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int one = 1;
  // TCP_NODELAY keeps the six-byte query from being held back by Nagle's algorithm, so RawIdn
  // measures the round trip itself.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // On failure the socket is closed and −1 returned. IdnRoundTrips treats any negative value as
  // having no bare socket.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Median seconds for the 16 MiB "READ?" block of DATA through a session at `address`.
double BlockSeconds(IInstrumentIO* io, const std::string& address, int rounds) {
  com::ComPtr<InstrumentSession> s;
  // Each call opens a fresh session. The 15 s time-out leaves room for a whole 16 MiB block.
  Check(io->OpenSession(com::BStr(address).Get(), s.Put()), "OpenSession");
  Check(s->put_TimeoutMs(15000), "TimeoutMs");
  Check(s->put_TermChar(-1), "TermChar");
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    Write(s.Get(), "ROPEN 'DATA'");
    // The clock starts after ROPEN, and CLOSE comes after the time is taken, so only the READ? and
    // its transfer are measured.
    auto start = Clock::now();
    Write(s.Get(), "READ?");
    com::Variant block;
    Check(s->ReadFormatted(block.Get(), com::BStr("I1").Get()), "ReadFormatted I1");
    times.push_back(Seconds(Clock::now() - start));
    // Any element count other than kBlock ends the run, so a partial read is never reported as a
    // rate.
    if (block->parray->rgsabound[0].cElements != kBlock) {
      std::fprintf(stderr, "io_bench: short block\n");
      std::exit(1);
    }
    Write(s.Get(), "CLOSE");
  }
  return Median(times);
}

// Seconds for one "*idn?" and its reply on a bare socket to the simulator.
double RawIdn(int fd) {
  auto start = Clock::now();
  // The six bytes are "*idn?" and its newline. Reading stops at the first chunk that ends in a
  // newline, or on error or close.
  send(fd, "*idn?\n", 6, 0);
  char buf[256];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0 || buf[n - 1] == '\n') break;
  }
  return Seconds(Clock::now() - start);
}

// Median seconds of the "*idn?" round trip through the session and, beside each, on the
// bare socket `raw` to the same simulator (0 without one).
std::pair<double, double> IdnRoundTrips(InstrumentSession* s, int raw) {
  std::vector<double> viaLibrary, direct;
  // The two measurements alternate, so both see the same load on the machine over the 2000 rounds.
  for (int i = 0; i < 2000; ++i) {
    auto start = Clock::now();
    Write(s, "*idn?");
    com::Variant reply;
    Check(s->ReadFormatted(reply.Get(), com::BStr("K").Get()), "ReadFormatted K");
    viaLibrary.push_back(Seconds(Clock::now() - start));
    // A negative raw means no bare socket. In that case only the library is timed, and the second
    // median is reported as 0.
    if (raw >= 0) direct.push_back(RawIdn(raw));
  }
  // The function takes the raw socket over and closes it.
  if (raw >= 0) close(raw);
  return {Median(viaLibrary), direct.empty() ? 0.0 : Median(direct)};
}

}  // namespace

int main() {
  testsupport::TempDir dir;
  testsupport::PrivateRegistry registry;
  // Registers the I/O library in the private registry, so CoCreateInstance below can find it.
  auto reg = testsupport::Run(SCRIVO_BIN_DIR "/regsvr", {SCRIVO_LIB_DIR "/libInstrumentIO.so"});
  if (reg.status != 0) {
    std::fprintf(stderr, "io_bench: regsvr failed: %s\n", reg.err.c_str());
    return 1;
  }
  // --block-size equal to the file size makes a single READ? return the whole 16 MiB file.
  std::string file = iotest::WriteAllBytesFile(dir.path(), kBlock);
  testsupport::SimProcess sim(
      {"--port", "0", "--preload", "DATA=" + file, "--block-size", std::to_string(kBlock)});

  CoInitialize(nullptr);
  {
    com::ComPtr<IInstrumentIO> io;
    Check(CoCreateInstance(CLSID_InstrumentIO, nullptr, CLSCTX_INPROC_SERVER, IID_IInstrumentIO,
                           io.PutVoid()),
          "CoCreateInstance");
    // The baseline sends the file's own bytes. If the file were shorter, the rest of the buffer
    // would stay zero.
    std::vector<char> bytes(kBlock);
    std::string content = testsupport::ReadFile(file);
    std::copy(content.begin(), content.end(), bytes.begin());
    std::vector<double> plain;
    for (int round = 0; round < 7; ++round) plain.push_back(PlainSocketCopy(bytes));
    // Rates are MiB per second. For example, 16 MiB in 0.02 s is 800 MiB/s.
    double mib = static_cast<double>(kBlock) / (1 << 20);
    double libRate = mib / BlockSeconds(io.Get(), sim.TcpAddress(), 7);
    double plainRate = mib / Median(plain);
    std::printf(
        "16 MiB READ? block: library %.0f MiB/s, plain loopback socket %.0f MiB/s, "
        "ratio %.2f (target at least 0.50)\n",
        libRate, plainRate, libRate / plainRate);

    // VXI-11 needs port 111 on an address of its own: a loopback one, as the tests take.
    std::string why;
    std::optional<std::string> host = testsupport::FreePortmapAddress(&why);
    if (host) {
      testsupport::SimProcess lan({"--vxi11", "0", "--port", "0", "--bind", *host, "--preload",
                                   "DATA=" + file, "--block-size", std::to_string(kBlock)});
      double rate = mib / BlockSeconds(io.Get(), lan.Vxi11Address(), 7);
      std::printf(
          "16 MiB READ? block over VXI-11: library %.0f MiB/s, ratio %.2f to the plain "
          "socket (target at least 0.50)\n",
          rate, rate / plainRate);
      com::ComPtr<InstrumentSession> v;
      Check(io->OpenSession(com::BStr(lan.Vxi11Address()).Get(), v.Put()), "OpenSession");
      // The bare socket goes to the same simulator's raw TCP port, lan.port(), so both timings use
      // one instrument. IdnRoundTrips closes it.
      auto [library, bare] = IdnRoundTrips(v.Get(), ConnectRaw(*host, lan.port()));
      std::printf(
          "*idn? round trip over VXI-11: library %.1f us, bare socket to the simulator "
          "%.1f us\n",
          1e6 * library, 1e6 * bare);
    } else {
      std::printf("VXI-11 not measured: %s\n", why.c_str());
    }

    // HiSLIP: the same block and query through the simulator's HiSLIP front end.
    {
      testsupport::SimProcess hislip({"--hislip", "0", "--port", "0", "--preload", "DATA=" + file,
                                      "--block-size", std::to_string(kBlock)});
      double rate = mib / BlockSeconds(io.Get(), hislip.HislipAddress(), 7);
      std::printf(
          "16 MiB READ? block over HiSLIP: library %.0f MiB/s, ratio %.2f to the plain "
          "socket (target at least 0.80)\n",
          rate, rate / plainRate);
      com::ComPtr<InstrumentSession> h;
      Check(io->OpenSession(com::BStr(hislip.HislipAddress()).Get(), h.Put()), "OpenSession");
      // The bare baseline here is the simulator's plain TCP port, not a HiSLIP connection.
      auto [library, bare] = IdnRoundTrips(h.Get(), ConnectRaw("127.0.0.1", hislip.port()));
      std::printf(
          "*idn? round trip over HiSLIP: library %.1f us, bare TCP socket to the simulator "
          "%.1f us\n",
          1e6 * library, 1e6 * bare);
    }

    // The same 16 MiB in the capture's blocks of 16384 bytes, one "READ?" each.
    testsupport::SimProcess smallSim({"--port", "0", "--preload", "DATA=" + file});
    com::ComPtr<InstrumentSession> s3;
    Check(io->OpenSession(com::BStr(smallSim.TcpAddress()).Get(), s3.Put()), "OpenSession");
    // Only the termination character is changed; the time-out stays at the session's default.
    Check(s3->put_TermChar(-1), "TermChar");
    std::vector<double> small;
    for (int round = 0; round < 3; ++round) {
      Write(s3.Get(), "ROPEN 'DATA'");
      auto start = Clock::now();
      // Each READ? adds its block's element count until the full size is reached: 16 MiB / 16384 =
      // 1024 reads.
      for (size_t done = 0; done < kBlock;) {
        Write(s3.Get(), "READ?");
        com::Variant block;
        Check(s3->ReadFormatted(block.Get(), com::BStr("I1").Get()), "ReadFormatted I1");
        done += block->parray->rgsabound[0].cElements;
      }
      small.push_back(Seconds(Clock::now() - start));
      Write(s3.Get(), "CLOSE");
    }
    std::printf(
        "16 MiB as 1024 READ? blocks of 16384 bytes: library %.0f MiB/s, ratio %.2f to "
        "the plain socket\n",
        mib / Median(small), (mib / Median(small)) / plainRate);

    // A simulator of its own, so the query timing shares no connection with the earlier
    // measurements.
    testsupport::SimProcess idnSim({"--port", "0"});
    com::ComPtr<InstrumentSession> s2;
    Check(io->OpenSession(com::BStr(idnSim.TcpAddress()).Get(), s2.Put()), "OpenSession");
    // A second client on the same simulator port gives the bare baseline.
    int raw = ConnectRaw("127.0.0.1", idnSim.port());
    if (raw < 0) {
      std::fprintf(stderr, "io_bench: cannot connect a second client\n");
      return 1;
    }
    std::vector<double> viaLibrary, direct;
    for (int i = 0; i < 2000; ++i) {
      auto start = Clock::now();
      Write(s2.Get(), "*idn?");
      // Here the reply is read by reference into a BSTR, whereas IdnRoundTrips reads it into a
      // plain variant.
      com::BStr text;
      VARIANT ref;
      VariantInit(&ref);
      ref.vt = VT_BYREF | VT_BSTR;
      ref.pbstrVal = text.Put();
      Check(s2->ReadFormatted(&ref, com::BStr("K").Get()), "ReadFormatted K");
      viaLibrary.push_back(Seconds(Clock::now() - start));
      direct.push_back(RawIdn(raw));
    }
    close(raw);
    // The library's share is the difference of the two medians. For example, 180 µs − 90 µs = 90
    // µs.
    double us = 1e6 * Median(viaLibrary), rawUs = 1e6 * Median(direct);
    std::printf(
        "*idn? round trip: library %.1f us, bare socket to the simulator %.1f us, "
        "library's own share %.1f us (target under 100 us)\n",
        us, rawUs, us - rawUs);
  }
  // The inner block has already released every ComPtr before COM is shut down.
  CoUninitialize();
  return 0;
}
