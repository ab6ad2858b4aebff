// The transport core against analyzer-sim's HiSLIP front end: the instrument as on its other
// links, the protocol's set-up and message ids in the transcript, and its faults.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "all_bytes_file.h"
#include "error_of.h"
#include "instrument_io/io_error.h"
#include "instrument_io/session_core.h"
#include "session_calls.h"
#include "support/files.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

using namespace instrument_io;
using namespace std::chrono_literals;
using iotest::Block;
using iotest::ErrorOf;
using iotest::MsSince;
using iotest::Query;
using testsupport::SimProcess;

namespace {

constexpr char kIdentity[] = "QUORELL,7613B,SIM0001,1.0";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// With a 40-byte limit each message holds 24 bytes of data after the 16-byte header, so each
// command and reply the client sends is split, while the server may still reply in large messages.
TEST(HislipSim, SmallMessagesBothWaysCarryQueriesAndBlocks) {
  testsupport::TempDir dir;
  // The 40000-byte file comes back as three READ? blocks of at most 16384 bytes: 16384 + 16384 +
  // 7232.
  std::string file = iotest::WriteAllBytesFile(dir.path(), 40000);
  // 40 bytes a message leave 24 for data: every command and reply is split.
  SimProcess sim({"--hislip", "0", "--hislip-max-message", "40", "--preload", "DATA=" + file,
                  "--block-size", "16384"});
  auto s = OpenSessionCore(sim.HislipAddress(), {});
  EXPECT_EQ(Query(*s, "*idn?"), kIdentity);
  // Turns off the termination character before reading blocks that hold every byte value, newline
  // included.
  s->SetTermChar(-1);
  s->Write("ROPEN 'DATA'");
  std::string all = Block(*s);
  all += Block(*s);
  all += Block(*s);
  EXPECT_EQ(all, testsupport::ReadFile(file));
  // This command is longer than 24 bytes, so it goes out as Data messages ending in a DataEND; the
  // reply 1 shows the simulator joined the parts back into one command.
  EXPECT_EQ(Query(*s, "ROPEN 'A NAME LONGER THAN ONE MESSAGE'\n*OPC?"), "1");

  std::string log = sim.Log();
  // Initialize goes on the first connection and AsyncInitialize on a second one, which names the
  // session id the server handed out.
  EXPECT_TRUE(Has(log,
                  "hislip Initialize from connection 1: version 1.0, vendor \"QR\", "
                  "sub-address \"hislip0\""))
      << log;
  EXPECT_TRUE(Has(log, "hislip AsyncInitialize from connection 2 for session 1")) << log;
  // The size limit is set in each direction: the client accepts 1048576-byte messages, and the
  // server accepts only 40.
  EXPECT_TRUE(Has(log, "the client takes 1048576 bytes, the server 40")) << log;
  // Ids start at FFFFFF00 and go up by 2 per message: *idn? with its newline is 6 bytes in one
  // DataEND, ROPEN 'DATA' is 13 bytes at FFFFFF02, and the three READ? take 04, 06 and 08.
  EXPECT_TRUE(Has(log, "hislip DataEND FFFFFF00 6 bytes\n")) << log;
  // Replies go in messages as large as the client takes.
  EXPECT_TRUE(Has(log, "hislip DataEND FFFFFF04 16392 bytes sent")) << log;
  // RMT delivered is set because the whole *idn? reply had arrived before this command went out.
  EXPECT_TRUE(Has(log, "hislip DataEND FFFFFF02 13 bytes, RMT delivered")) << log;
  // FFFFFF0A is the first part of the long ROPEN, a full 24 bytes, flagged because the third block
  // reply had been read.
  EXPECT_TRUE(Has(log, "hislip Data FFFFFF0A 24 bytes, RMT delivered\n")) << log;
}

TEST(HislipSim, ASilentInstrumentTimesOutAfterItsTimeOut) {
  SimProcess sim({"--hislip", "0", "--silent-after", "*idn?"});
  auto s = OpenSessionCore(sim.HislipAddress(), {});
  s->SetTimeoutMs(1000);
  std::string text;
  auto start = Clock::now();
  s->Write("*idn?");
  EXPECT_EQ(ErrorOf([&] { s->ReadText(); }, &text), IO_E_TIMEOUT);
  long ms = MsSince(start);
  // The lower bound shows the client waits out its whole time-out; the upper bound allows 300 ms
  // of slack.
  EXPECT_GE(ms, 1000);
  EXPECT_LT(ms, 1300);
  // The error text names the time-out that ran out.
  EXPECT_TRUE(Has(text, "1000 ms")) << text;
  // The protocol still answers: the next command clears the device and times out in turn.
  start = Clock::now();
  EXPECT_EQ(ErrorOf([&] { Query(*s, "*idn?"); }), IO_E_TIMEOUT);
  // The second query also times out within about one time-out, so the device clear before it does
  // not add a wait of its own.
  EXPECT_LT(MsSince(start), 1300);
  EXPECT_TRUE(Has(sim.Log(), "hislip AsyncDeviceClear")) << sim.Log();
}

TEST(HislipSim, ALateReplyIsClearedAndTheNextQueryGetsItsOwn) {
  // Reply delays longer than the 300 ms time-out set below: 1500 ms after *idn? and 400 ms after
  // CAT?.
  SimProcess sim({"--hislip", "0", "--delay-after", "*idn?@1=1500", "--delay-after", "CAT?=400"});
  auto s = OpenSessionCore(sim.HislipAddress(), {});
  s->SetTimeoutMs(300);
  // The reply is still to come when the next command clears the device.
  EXPECT_EQ(ErrorOf([&] { Query(*s, "*idn?"); }), IO_E_TIMEOUT);
  s->SetTimeoutMs(3000);
  // *OPC? is preceded by a device clear, which drops the pending *idn? reply; the result 1 shows
  // the late reply was not taken for this one.
  EXPECT_EQ(Query(*s, "*OPC?"), "1");
  // The reply has arrived, unread, when the next command goes out.
  s->SetTimeoutMs(300);
  EXPECT_EQ(ErrorOf([&] { Query(*s, "CAT?"); }), IO_E_TIMEOUT);
  // Waits until the simulator logs that it sent the CAT? reply, which starts with "0,"; the 50 ms
  // sleep lets that reply reach the client before the next write.
  EXPECT_TRUE(sim.WaitForLog("> 0,")) << sim.Log();
  std::this_thread::sleep_for(50ms);
  s->SetTimeoutMs(3000);
  // The reply that was waiting and unread is discarded, so *idn? gets its own answer.
  EXPECT_EQ(Query(*s, "*idn?"), kIdentity);
  std::string log = sim.Log();
  EXPECT_TRUE(Has(log, "hislip DeviceClearComplete: synchronized mode")) << log;
  // The identity reply must be logged only once: the first *idn?, delayed 1500 ms, was never sent.
  size_t first = log.find("> QUORELL");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("> QUORELL", first + 1), std::string::npos)
      << "the delayed first *idn? was dropped by the clear: " << log;
}

TEST(HislipSim, RefusalsAreClearErrorsWithinSeconds) {
  SimProcess sim({"--hislip", "0", "--one-client"});
  std::string text;
  auto start = Clock::now();
  // The port is right but the sub-address is hislip1, which the simulator does not serve.
  EXPECT_EQ(ErrorOf(
                [&] {
                  OpenSessionCore(
                      "TCPIP::127.0.0.1::hislip1," + std::to_string(sim.hislip_port()) + "::INSTR",
                      {});
                },
                &text),
            IO_E_OPEN);
  EXPECT_TRUE(Has(text, "no device \"hislip1\" here")) << text;
  // The refusal must come back as an open error, not as a long wait.
  EXPECT_LT(MsSince(start), 3000);

  // This connection stays open, so the one-client simulator is busy for the rest of the test.
  auto first = OpenSessionCore(sim.HislipAddress(), {});
  // Another spelling is another connection: the one-client instrument refuses it.
  EXPECT_EQ(ErrorOf(
                [&] {
                  OpenSessionCore(
                      "TCPIP::localhost::hislip0," + std::to_string(sim.hislip_port()) + "::INSTR",
                      {});
                },
                &text),
            IO_E_OPEN);
  EXPECT_TRUE(Has(text, "too many clients")) << text;
  // The refused second open leaves the first session working.
  EXPECT_EQ(Query(*first, "*idn?"), kIdentity);
}

TEST(HislipSim, AConnectionDroppedInsideABlockIsLost) {
  testsupport::TempDir dir;
  std::string file = iotest::WriteAllBytesFile(dir.path(), 20000);
  // The connection drops after 5000 bytes, partway through the first 16384-byte block.
  SimProcess sim({"--hislip", "0", "--preload", "DATA=" + file, "--drop-after-bytes", "5000"});
  auto s = OpenSessionCore(sim.HislipAddress(), {});
  s->Write("ROPEN 'DATA'");
  std::string text;
  EXPECT_EQ(ErrorOf([&] { Block(*s); }, &text), IO_E_CONNECTION_LOST);
  EXPECT_TRUE(Has(text, "inside a block of 16384 bytes")) << text;
  // A new open makes a new connection, which works.
  auto again = OpenSessionCore(sim.HislipAddress(), {});
  EXPECT_EQ(Query(*again, "*idn?"), kIdentity);
}
