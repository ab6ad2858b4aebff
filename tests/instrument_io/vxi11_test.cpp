// The VXI-11 bus against analyzer-sim --vxi11 and against a peer the test plays, each on a
// loopback address of the test's own (its portmapper takes port 111 there).
#include "oncrpc/vxi11.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "all_bytes_file.h"
#include "error_of.h"
#include "instrument_io/session_core.h"
#include "oncrpc/portmap.h"
#include "oncrpc/record.h"
#include "session_calls.h"
#include "support/files.h"
#include "support/portmap_address.h"
#include "support/sim_process.h"
#include "support/sim_transcript.h"
#include "support/temp_dir.h"

using namespace instrument_io;
using iotest::ErrorOf;
using iotest::MsSince;
using iotest::Query;
using testsupport::SimProcess;

namespace {

namespace vxi = oncrpc::vxi11;

// The protocol events of the transcript, in order.
std::vector<std::string> Events(const SimProcess& sim, const std::string& prefix) {
  // Keeps transcript lines marked '-' whose text begins with the prefix; rfind from position 0 can
  // only match at the start, so a prefix that appears later in a line does not count.
  std::vector<std::string> events;
  for (const auto& line : testsupport::Transcript(sim.Log()))
    if (line.dir == '-' && line.text.rfind(prefix, 0) == 0) events.push_back(line.text);
  return events;
}

// Every test runs on a loopback address where port 111 is free, because both the simulator's
// portmapper and PlayedInstrument listen on 111 there; without such an address the test is
// skipped.
class Vxi11 : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto address = testsupport::FreePortmapAddress(&why);
    if (!address) GTEST_SKIP() << why;
    host_ = *address;
  }
  std::unique_ptr<SimProcess> Start(std::vector<std::string> args) {
    // These flags go after the test's own, so every simulator in this suite serves VXI-11 bound to
    // host_, the host the session addresses.
    args.insert(args.end(), {"--vxi11", "0", "--bind", host_});
    return std::make_unique<SimProcess>(std::move(args));
  }
  std::string host_;
};

TEST_F(Vxi11, WritesSplitAtMaxRecvSizeWithEndOnTheLastPiece) {
  auto sim = Start({"--vxi11-max-recv", "16"});
  // The address names device inst0, which the create_link event below must echo together with the
  // maxRecvSize of 16 set by --vxi11-max-recv.
  auto s = OpenSessionCore("TCPIP::" + host_ + "::inst0::INSTR", {});
  // 35 bytes with the line feed: 16 + 16 + 3.
  s->Write("PURG 'A_NAME_OF_TWENTY_FIVE_CHARS'");
  EXPECT_EQ(Query(*s, "*idn?"), "QUORELL,7613B,SIM0001,1.0");
  // Four writes: the 35-byte command cut into 16 + 16 + 3 with END only on its last piece, then
  // the query's "*idn?\n" of 6 bytes, which fits in one END piece.
  std::vector<std::string> writes = Events(*sim, "VXI-11 device_write");
  EXPECT_EQ(writes, (std::vector<std::string>{
                        "VXI-11 device_write 16 bytes", "VXI-11 device_write 16 bytes",
                        "VXI-11 device_write 3 bytes END", "VXI-11 device_write 6 bytes END"}));
  // Although the command arrived in three pieces, the simulator saw it as one command.
  EXPECT_EQ(testsupport::CommandTexts(sim->Log()),
            (std::vector<std::string>{"PURG 'A_NAME_OF_TWENTY_FIVE_CHARS'", "*idn?"}));
  auto links = Events(*sim, "VXI-11 create_link");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], "VXI-11 create_link \"inst0\": link 1, maxRecvSize 16");
  // Destroying the session must unlink: the simulator logs destroy_link for link 1.
  s.reset();
  EXPECT_TRUE(sim->WaitForLog("VXI-11 destroy_link 1"));
}

TEST_F(Vxi11, AReplyThatFillsTheReadRequestIsNotYetItsEnd) {
  // An indefinite block runs to END: 200000 bytes of every value, read in requests of
  // less than that, with no termination character to stop early.
  testsupport::TempDir dir;
  std::string file = iotest::WriteAllBytesFile(dir.path(), 200000);
  auto sim = Start({"--preload", "DATA=" + file, "--block-size", "200000", "--indefinite-blocks"});
  auto s = OpenSessionCore("TCPIP::" + host_ + "::INSTR", {});
  // With no termination character the client can stop only on END, so the whole 200000-byte block
  // must come through.
  s->SetTermChar(-1);
  s->Write("ROPEN 'DATA'");
  s->Write("READ?");
  std::vector<uint8_t> block = s->ReadBlock();
  // The line feed before END ends the message, as on every bus.
  EXPECT_TRUE(std::string(block.begin(), block.end()) == testsupport::ReadFile(file));
  auto reads = Events(*sim, "VXI-11 device_read");
  // The first reply filled its request without END and the last one carried END, so the client
  // kept reading after a full reply.
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads.front().find("END"), std::string::npos) << reads.front();
  EXPECT_NE(reads.back().find("END"), std::string::npos) << reads.back();
}

TEST_F(Vxi11, ASilentInstrumentTimesOutAfterTheSessionTimeOut) {
  auto sim = Start({"--silent-after", "*idn?"});
  auto s = OpenSessionCore("TCPIP::" + host_ + "::INSTR", {});
  s->SetTimeoutMs(1000);
  std::string text;
  auto start = Clock::now();
  // The query blocks on a read the simulator never answers; the error must come no earlier than
  // about the 1000 ms timeout and before 1400 ms, and its text must name the timeout.
  EXPECT_EQ(ErrorOf([&] { Query(*s, "*idn?"); }, &text), IO_E_TIMEOUT);
  long ms = MsSince(start);
  EXPECT_GE(ms, 995);
  EXPECT_LT(ms, 1400);
  EXPECT_NE(text.find("1000 ms"), std::string::npos) << text;
}

TEST_F(Vxi11, RefusedDeviceAndMissingPortmapperAreOneLineErrorsAtOnce) {
  auto sim = Start({});
  // Opening fails in two ways: the simulator refuses a device name with VXI-11 error 3, or nothing
  // answers on the portmapper port of the address.
  struct Case {
    std::string address;
    const char* says;
  } cases[] = {
      {"TCPIP::" + host_ + "::gpib0,5::INSTR",
       "the instrument refused device \"gpib0,5\": device not accessible (VXI-11 error 3)"},
      {"TCPIP::" + testsupport::AddressWithoutPortmapper() + "::INSTR", "no portmapper answers"},
  };
  for (const Case& c : cases) {
    std::string text;
    auto start = Clock::now();
    // Each failure must be IO_E_OPEN within 3 seconds, name both the address and the cause, and
    // fit on one line.
    EXPECT_EQ(ErrorOf([&] { OpenSessionCore(c.address, {}); }, &text), IO_E_OPEN) << c.address;
    EXPECT_LT(MsSince(start), 3000) << c.address;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_NE(text.find(c.address), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
}

TEST_F(Vxi11, ThePortmapperAnswersGetportOverUdp) {
  auto sim = Start({});
  // Queries the simulator's portmapper directly over UDP, without going through the session code.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(111);
  inet_pton(AF_INET, host_.c_str(), &to.sin_addr);
  timeval tv{3, 0};
  // A receive timeout of 3 seconds turns a missing reply into a failed recv instead of a hang.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // GETPORT for the core program must return the simulator's VXI-11 port when asked about TCP, and
  // 0 when asked about UDP.
  struct Case {
    uint32_t protocol;
    uint32_t port;
  } cases[] = {{oncrpc::kProtocolTcp, static_cast<uint32_t>(sim->vxi11_port())},
               {oncrpc::kProtocolUdp, 0}};
  for (const Case& c : cases) {
    // The xid is 42 + 6 = 48 for TCP and 42 + 17 = 59 for UDP, so each reply is matched to its own
    // query.
    auto call = oncrpc::GetportCall(42 + c.protocol, vxi::kCoreProgram, 1, c.protocol);
    ASSERT_EQ(sendto(fd, call.data(), call.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(call.size()));
    uint8_t buf[512];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    auto reply = oncrpc::ParseGetportReply(std::span<const uint8_t>(buf, n));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->xid, 42 + c.protocol);
    EXPECT_EQ(reply->port, c.port);
  }
  close(fd);
  // The log shows that the last query asked about UDP and also arrived over UDP.
  EXPECT_TRUE(sim->WaitForLog("portmapper GETPORT program 0x607AF version 1 UDP from UDP"));
}

// A VXI-11 instrument the test plays: it links and takes writes, and answers each read as
// the script says: "1\n" with END (0), a VXI-11 error (its number), the block "#13xyz\n"
// (kSmallBlock), the block "#210abcdefghij\n" with a pause of a second after "#210abc"
// (kSlowBlock), or not at all (kMute).
constexpr uint32_t kMute = UINT32_MAX;
constexpr uint32_t kSmallBlock = UINT32_MAX - 1;
constexpr uint32_t kSlowBlock = UINT32_MAX - 2;

// Serves one portmapper connection and then one core connection, in that order, on a single
// thread. create_link and device_write get fixed replies, and each device_read takes the next
// entry of reads_.
class PlayedInstrument {
 public:
  PlayedInstrument(const std::string& host, std::vector<uint32_t> reads)
      : reads_(std::move(reads)) {
    // The fixture checked that port 111 on host_ is free; the core channel takes any free port,
    // which getsockname reads back for the GETPORT reply.
    portmap_ = Listen(host, 111);
    core_ = Listen(host, 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(core_, reinterpret_cast<sockaddr*>(&a), &len);
    thread_ = std::thread([this, port = ntohs(a.sin_port)] { Serve(port); });
  }
  // Shutting down the listening sockets wakes an accept that is still waiting, so Serve returns
  // and the join can finish. An open core connection would keep Serve in its loop, but in each
  // test the session is declared after the instrument, so it is destroyed first and closes that
  // connection.
  ~PlayedInstrument() {
    shutdown(portmap_, SHUT_RDWR);
    shutdown(core_, SHUT_RDWR);
    thread_.join();
    close(portmap_);
    close(core_);
  }

 private:
  static int Listen(const std::string& host, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // SO_REUSEADDR lets port 111 be bound again right after an earlier test's listener on the same
    // address has closed.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    return fd;
  }
  // The next call on the stream, or nothing when it closed.
  static std::optional<std::vector<uint8_t>> NextCall(int fd) {
    // Bytes are read one at a time, so nothing past the current record is taken from the socket.
    // Records are capped at 1 MiB, and an assembler that refuses a byte ends the stream as if it
    // had closed.
    oncrpc::RecordAssembler in(1 << 20);
    uint8_t b;
    while (!in.complete())
      if (recv(fd, &b, 1, 0) != 1 || in.Feed(&b, 1) != 1) return std::nullopt;
    return in.Take();
  }
  // Sends the reply; with `pause_after` its first that many bytes, a second's pause, the rest.
  static void Answer(int fd, const std::vector<uint8_t>& call, const oncrpc::XdrWriter& results,
                     size_t pauseAfter = 0) {
    // The call is parsed only for its xid, which the accepted reply must echo so that the client
    // can match it to its request.
    oncrpc::XdrReader r(call);
    oncrpc::CallHeader h;
    oncrpc::ReadCall(r, &h);
    oncrpc::XdrWriter w;
    oncrpc::WriteAcceptedReply(w, h.xid, oncrpc::kSuccess);
    w.bytes().insert(w.bytes().end(), results.bytes().begin(), results.bytes().end());
    auto record = oncrpc::AsRecord(w.bytes());
    // A pauseAfter of 0 sends the whole record at once; otherwise the first part goes out, the
    // thread sleeps one second, then the rest goes out on the same connection.
    size_t first = pauseAfter ? pauseAfter : record.size();
    send(fd, record.data(), first, MSG_NOSIGNAL);
    if (first == record.size()) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    send(fd, record.data() + first, record.size() - first, MSG_NOSIGNAL);
  }
  // The GETPORT call is answered with the core port without its arguments being read, so any
  // program or protocol asked about gets the same port.
  void Serve(uint16_t port) {
    int pm = accept(portmap_, nullptr, nullptr);
    if (pm < 0) return;
    if (auto call = NextCall(pm)) {
      oncrpc::XdrWriter w;
      w.U32(port);
      Answer(pm, *call, w);
    }
    close(pm);
    int core = accept(core_, nullptr, nullptr);
    if (core < 0) return;
    while (auto call = NextCall(core)) {
      oncrpc::XdrReader r(*call);
      oncrpc::CallHeader h;
      oncrpc::ReadCall(r, &h);
      oncrpc::XdrWriter w;
      // Links and writes get the same fixed replies whatever the call contains; any procedure
      // other than these three gets WriteError with 0.
      if (h.procedure == vxi::kCreateLink)
        vxi::Write(w, vxi::CreateLinkResp{0, 7, 0, 1024});
      else if (h.procedure == vxi::kDeviceWrite)
        vxi::Write(w, vxi::WriteResp{0, 6});
      else if (h.procedure == vxi::kDeviceRead) {
        // Reads past the end of the script behave like kMute.
        uint32_t how = next_ < reads_.size() ? reads_[next_++] : kMute;
        // A mute read gets no reply at all; the loop moves on to the next call, so later calls on
        // the link are still answered.
        if (how == kMute) continue;
        const char* data = how == 0             ? "1\n"
                           : how == kSmallBlock ? "#13xyz\n"
                           : how == kSlowBlock  ? "#210abcdefghij\n"
                                                : "";
        // For a data case the error is 0 and the reason is END; for an error number the data is
        // empty and the reason is 0.
        w.U32(*data ? 0 : how);
        w.U32(*data ? vxi::kReasonEnd : 0);
        w.String(data);
        // The pause falls after 4 + 24 + 12 + 7 = 47 bytes. These are the record mark; the xid,
        // message type, reply status, verifier flavor and length, and accept status; the error,
        // reason and data length; then "#210abc".
        if (how == kSlowBlock) {
          // Record mark, 6 words of header, 3 of results, then "#210abc".
          Answer(core, *call, w, 4 + 4 * 6 + 4 * 3 + 7);
          continue;
        }
      } else
        vxi::WriteError(w, 0);
      Answer(core, *call, w);
    }
    close(core);
  }

  // The read script and the index of its next entry; once started, only the serving thread touches
  // them.
  std::vector<uint32_t> reads_;
  size_t next_ = 0;
  int portmap_ = -1, core_ = -1;
  std::thread thread_;
};

TEST_F(Vxi11, AnInstrumentThatNeverAnswersAReadTimesOutSoonAfterTheSessionTimeOut) {
  PlayedInstrument mute(host_, {kMute});
  auto s = OpenSessionCore("TCPIP::" + host_ + "::INSTR", {});
  s->SetTimeoutMs(1000);
  s->Write("*idn?");
  std::string text;
  auto start = Clock::now();
  // Against a read that is never answered, the timeout must come after about 1000 ms and before
  // 1800 ms.
  EXPECT_EQ(ErrorOf([&] { s->ReadText(); }, &text), IO_E_TIMEOUT);
  long ms = MsSince(start);
  EXPECT_GE(ms, 995);
  EXPECT_LT(ms, 1800);
  // The stream stays usable: a late reply would be told apart by its transaction id.
  EXPECT_EQ(ErrorOf([&] { s->Write("*idn?"); }), S_OK);
}

TEST_F(Vxi11, TheRestOfAReplyThatCameTooLateIsNotLost) {
  PlayedInstrument played(host_, {kSlowBlock, kSmallBlock});
  auto s = OpenSessionCore("TCPIP::" + host_ + "::INSTR", {});
  s->SetTimeoutMs(200);
  s->Write("READ?");
  std::string text;
  // At 200 ms the read gives up while the rest of the block is held back for a second; by then
  // "#210" and the 3 bytes "abc" have arrived, which the message reports.
  EXPECT_EQ(ErrorOf([&] { s->ReadBlock(); }, &text), IO_E_TIMEOUT);
  EXPECT_NE(text.find("3 received"), std::string::npos) << text;
  // Read on: the rest of the abandoned block is skipped as it comes, and the next block is
  // whole.
  s->SetTimeoutMs(3000);
  // This ReadBlock gets its answer from a new read call, the small block, so the late "defghij\n"
  // must not be counted as part of it.
  std::vector<uint8_t> next = s->ReadBlock();
  EXPECT_EQ(std::string(next.begin(), next.end()), "xyz");
}

TEST_F(Vxi11, DeviceErrorsAreClearMessagesAndTheLinkStays) {
  // The first two reads fail with error numbers and the third answers "1". PlayedInstrument
  // accepts only one core connection, so the last query can only succeed on the same link.
  PlayedInstrument played(host_, {vxi::kIoError, vxi::kDeviceLocked, 0});
  auto s = OpenSessionCore("TCPIP::" + host_ + "::INSTR", {});
  const char* says[] = {"VXI-11 error 17 (I/O error)",
                        "VXI-11 error 11 (device locked by another link)"};
  for (const char* text : says) {
    std::string message;
    EXPECT_EQ(ErrorOf([&] { Query(*s, "*OPC?"); }, &message), IO_E_BUS);
    EXPECT_NE(message.find(text), std::string::npos) << message;
  }
  EXPECT_EQ(Query(*s, "*OPC?"), "1");
}

TEST_F(Vxi11, AConnectionDroppedInsideABlockFailsTheSession) {
  testsupport::TempDir dir;
  std::string file = iotest::WriteAllBytesFile(dir.path(), 20000);
  // The simulator drops the connection after 5000 bytes of the 20000-byte block, which is read in
  // pieces of at most 1024 bytes.
  auto sim = Start(
      {"--preload", "DATA=" + file, "--drop-after-bytes", "5000", "--vxi11-max-recv", "1024"});
  auto s = OpenSessionCore("TCPIP::" + host_ + "::INSTR", {});
  s->Write("ROPEN 'DATA'");
  s->Write("READ?");
  std::string text;
  EXPECT_EQ(ErrorOf([&] { s->ReadBlock(); }, &text), IO_E_CONNECTION_LOST);
  EXPECT_NE(text.find("16384 bytes"), std::string::npos) << text;
  // Opening again links anew.
  s.reset();
  auto again = OpenSessionCore("TCPIP::" + host_ + "::INSTR", {});
  // A new session must link again over a new connection and then answer normally.
  EXPECT_EQ(Query(*again, "*idn?"), "QUORELL,7613B,SIM0001,1.0");
}

TEST_F(Vxi11, SessionsOnOneInstrumentShareALinkToAOneClientInstrument) {
  auto sim = Start({"--one-client"});
  // A different letter case and an explicit inst0 must still name the same instrument, so both
  // sessions get one canonical name.
  auto a = OpenSessionCore("TCPIP::" + host_ + "::INSTR", {});
  auto b = OpenSessionCore("tcpip0::" + host_ + "::INST0::instr", {});
  EXPECT_EQ(a->Canonical(), b->Canonical());
  EXPECT_EQ(Query(*a, "*idn?"), "QUORELL,7613B,SIM0001,1.0");
  EXPECT_EQ(Query(*b, "*OPC?"), "1");
  // With a one-client instrument only one create_link may happen, and no link may be refused.
  EXPECT_EQ(Events(*sim, "VXI-11 create_link").size(), 1u);
  EXPECT_TRUE(Events(*sim, "VXI-11 refused").empty());
}

}  // namespace
