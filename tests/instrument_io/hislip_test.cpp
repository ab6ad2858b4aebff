// The HiSLIP client against a peer the test plays itself: the set-up of both channels, how
// messages are split and numbered, which replies count, device clear, and what the server's
// errors become.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "error_of.h"
#include "hislip_peer.h"
#include "instrument_io/address.h"
#include "instrument_io/io_error.h"
#include "instrument_io/session_core.h"
#include "session_calls.h"

using namespace instrument_io;
using namespace std::chrono_literals;
using iotest::ErrorOf;
using iotest::HislipPeer;
using iotest::PeerMessage;
using iotest::Query;

namespace {

// The id of the first message after set-up; each later message adds 2 to it.
constexpr uint32_t kFirst = hislip::kFirstMessageId;

// A message as "Type id control payload", for comparing what the client sent.
std::string Show(const PeerMessage& m) {
  // The id is printed as 8 uppercase hex digits, so kFirst shows as FFFFFF00 and kFirst + 2 as
  // FFFFFF02.
  char id[16];
  std::snprintf(id, sizeof id, "%08X", m.header.parameter);
  return hislip::TypeName(m.header.type) + " " + id + " " + std::to_string(m.header.control) +
         " \"" + m.payload + "\"";
}

std::vector<std::string> Show(const std::vector<PeerMessage>& messages) {
  std::vector<std::string> r;
  for (const PeerMessage& m : messages) r.push_back(Show(m));
  return r;
}

}  // namespace

// The default board is 0 and the default port is 4880. Host and device are lowercased. The
// canonical form drops the port when it is 4880, keeps any other port, and puts brackets back
// around an IPv6 host.
TEST(HislipAddress, FormsAndTheirCanonicalSpelling) {
  struct Case {
    const char* text;
    int board, port;
    const char* host;
    const char* device;
    const char* canonical;
  } cases[] = {
      {"TCPIP::10.0.0.5::hislip0::INSTR", 0, 4880, "10.0.0.5", "hislip0",
       "TCPIP0::10.0.0.5::hislip0::INSTR"},
      {"TCPIP0::10.0.0.5::hislip0,4880::INSTR", 0, 4880, "10.0.0.5", "hislip0",
       "TCPIP0::10.0.0.5::hislip0::INSTR"},
      {" tcpip1::Bench-Scope::HiSLIP0,4881::instr ", 1, 4881, "bench-scope", "hislip0",
       "TCPIP1::bench-scope::hislip0,4881::INSTR"},
      {"TCPIP::[fe80::1]::hislip2::INSTR", 0, 4880, "fe80::1", "hislip2",
       "TCPIP0::[fe80::1]::hislip2::INSTR"},
  };
  for (const Case& c : cases) {
    std::optional<Address> a = ParseAddress(c.text);
    ASSERT_TRUE(a && a->bus == Bus::Hislip) << c.text;
    EXPECT_EQ(a->board, c.board) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->device, c.device) << c.text;
    EXPECT_EQ(a->canonical, c.canonical) << c.text;
  }
  // Port 0, port 65536, an empty port, a device that is not hislip plus a number, a missing
  // ::INSTR and an empty host must not parse as HiSLIP; they may still fail or parse as some other
  // bus.
  for (const char* text :
       {"TCPIP::h::hislip0,0::INSTR", "TCPIP::h::hislip0,65536::INSTR", "TCPIP::h::hislip0,::INSTR",
        "TCPIP::h::hislipx::INSTR", "TCPIP::h::hislip0", "TCPIP::::hislip0::INSTR"}) {
    std::optional<Address> a = ParseAddress(text);
    EXPECT_TRUE(!a || a->bus != Bus::Hislip) << text;
  }
}

TEST(HislipClient, SetsUpBothChannelsThenSplitsAndNumbersMessages) {
  std::vector<PeerMessage> sent;
  HislipPeer peer([&](HislipPeer& p) {
    // 20 bytes a message leave 4 for data.
    p.StandardSetup({.maxMessage = 20});
    // "*idn?\n" is 6 bytes and only 4 fit in one message, so it arrives as "*idn" and then "?\n".
    sent.push_back(p.sync().Receive());
    sent.push_back(p.sync().Receive());
    // The reply carries kFirst + 2, the id of the DataEND that ended the command.
    p.sync().Send(hislip::kDataEnd, 0, kFirst + 2, "QUORELL,7613B,SIM0001,1.0\n");
    // *OPC? also arrives in two messages, with ids kFirst + 4 and kFirst + 6.
    for (int i = 0; i < 2; ++i) sent.push_back(p.sync().Receive());
    // A reply in two messages, the second an empty DataEND.
    p.sync().Send(hislip::kData, 0, kFirst + 6, "1");
    p.sync().Send(hislip::kDataEnd, 0, kFirst + 6, "");
  });
  auto s = OpenSessionCore(peer.Address(), {});
  EXPECT_EQ(Query(*s, "*idn?"), "QUORELL,7613B,SIM0001,1.0");
  EXPECT_EQ(Query(*s, "*OPC?"), "1");
  ASSERT_EQ(peer.Failure(), "");

  std::vector<std::string> setup = Show(peer.setup);
  // Initialize goes on the sync channel, then AsyncInitialize and the size exchange go on the
  // async channel.
  ASSERT_EQ(setup.size(), 3u);
  // Version 1.0, our vendor code, the sub-address; then the session id the server gave.
  EXPECT_EQ(setup[0], "Initialize 01005152 0 \"hislip0\"");
  EXPECT_EQ(setup[1], "AsyncInitialize 00000007 0 \"\"");
  // The 8-byte payload is the maximum message size the client sent, compared byte for byte.
  EXPECT_EQ(setup[2],
            "AsyncMaximumMessageSize 00000000 0 \"" + std::string("\0\0\0\0\0\x10\0\0", 8) + "\"");
  // Each message takes the next but one id; RMT-delivered marks the first message sent after
  // a whole reply arrived.
  EXPECT_EQ(Show(sent), (std::vector<std::string>{
                            "Data FFFFFF00 0 \"*idn\"",
                            "DataEND FFFFFF02 0 \"?\n\"",
                            "Data FFFFFF04 1 \"*OPC\"",
                            "DataEND FFFFFF06 0 \"?\n\"",
                        }));
}

TEST(HislipClient, OnlyTheReplyToTheLastMessageCounts) {
  HislipPeer peer([&](HislipPeer& p) {
    p.StandardSetup();
    p.sync().Expect(hislip::kDataEnd);
    // A DataEND whose id matches no message the client sent is skipped.
    p.sync().Send(hislip::kDataEnd, 0, 0x12345678, "stale\n");
    // Data for an earlier id is skipped too, even though it comes before the awaited reply.
    p.sync().Send(hislip::kData, 0, kFirst - 2, "older");
    // Interrupted for the current id does not end the read either; the reply that follows does.
    p.sync().Send(hislip::kInterrupted, 0, kFirst);
    p.sync().Send(hislip::kDataEnd, 0, kFirst, "fresh\n");
    p.sync().Expect(hislip::kDataEnd);
    // Data for no message in particular counts too.
    p.sync().Send(hislip::kDataEnd, 0, hislip::kUnknownMessageId, "any\n");
  });
  auto s = OpenSessionCore(peer.Address(), {});
  EXPECT_EQ(Query(*s, "A?"), "fresh");
  EXPECT_EQ(Query(*s, "B?"), "any");
  EXPECT_EQ(peer.Failure(), "");
}

TEST(HislipClient, AServerPreferringOverlapIsClearedIntoSynchronizedMode) {
  HislipPeer peer([&](HislipPeer& p) {
    p.StandardSetup({.prefersOverlap = true});
    // Echoes whatever id the client's DataEND carried, because ids start over after the clear.
    PeerMessage m = p.sync().Expect(hislip::kDataEnd);
    p.sync().Send(hislip::kDataEnd, 0, m.header.parameter, "ok\n");
  });
  auto s = OpenSessionCore(peer.Address(), {});
  EXPECT_EQ(Query(*s, "*idn?"), "ok");
  ASSERT_EQ(peer.Failure(), "");
  std::vector<std::string> setup = Show(peer.setup);
  // The three usual set-up messages are followed by a clear, which the client makes right after
  // opening.
  ASSERT_EQ(setup.size(), 5u);
  EXPECT_EQ(setup[3], "AsyncDeviceClear 00000000 0 \"\"");
  EXPECT_EQ(setup[4], "DeviceClearComplete 00000000 0 \"\"") << "asks for synchronized mode";
}

TEST(HislipClient, AnAbandonedReplyIsClearedBeforeTheNextCommand) {
  std::vector<PeerMessage> sent;
  HislipPeer peer([&](HislipPeer& p) {
    p.StandardSetup();
    sent.push_back(p.sync().Expect(hislip::kDataEnd));
    // Only part of the reply is sent, with no DataEND, so the client times out while the reply is
    // still open.
    p.sync().Send(hislip::kData, 0, kFirst, "the first part of a reply");
    // The client gives up on the reply; its next command starts with a device clear.
    sent.push_back(p.async().Expect(hislip::kAsyncDeviceClear));
    // The rest of the old reply arrives after the clear has started; the client must not take it
    // for the B? reply.
    p.sync().Send(hislip::kDataEnd, 0, kFirst, ", which ends late\n");
    p.async().Send(hislip::kAsyncDeviceClearAcknowledge, 0, 0);
    sent.push_back(p.sync().Expect(hislip::kDeviceClearComplete));
    // Data sent before DeviceClearAcknowledge is dropped even though it has kFirst, the same id B?
    // will use.
    p.sync().Send(hislip::kDataEnd, 0, kFirst, "more of before the clear\n");
    p.sync().Send(hislip::kDeviceClearAcknowledge, 0, 0);
    sent.push_back(p.sync().Expect(hislip::kDataEnd));
    // Taken as the B? reply because it comes after the acknowledgement, and its id kFirst matches
    // the restarted count.
    p.sync().Send(hislip::kDataEnd, 0, kFirst, "B\n");
  });
  auto s = OpenSessionCore(peer.Address(), {});
  s->SetTimeoutMs(300);
  // The 300 ms time-out runs out while the reply is still partial.
  EXPECT_EQ(ErrorOf([&] { Query(*s, "A?"); }), IO_E_TIMEOUT);
  s->SetTimeoutMs(3000);
  EXPECT_EQ(Query(*s, "B?"), "B");
  ASSERT_EQ(peer.Failure(), "");
  // After the clear, ids start again.
  EXPECT_EQ(Show(sent), (std::vector<std::string>{
                            "DataEND FFFFFF00 0 \"A?\n\"",
                            "AsyncDeviceClear 00000000 0 \"\"",
                            "DeviceClearComplete 00000000 0 \"\"",
                            "DataEND FFFFFF00 0 \"B?\n\"",
                        }));
}

TEST(HislipClient, ASilentServerTimesOutOnTime) {
  HislipPeer peer([&](HislipPeer& p) {
    p.StandardSetup();
    p.sync().Expect(hislip::kDataEnd);
    // The peer stays silent and waits up to 5000 ms for the client to close; s.reset() below does
    // that.
    p.sync().ClosedByClient(5000);
  });
  auto s = OpenSessionCore(peer.Address(), {});
  s->SetTimeoutMs(1000);
  std::string text;
  auto start = Clock::now();
  s->Write("*idn?");
  EXPECT_EQ(ErrorOf([&] { s->ReadText(); }, &text), IO_E_TIMEOUT);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(ms, 1000);
  EXPECT_LT(ms, 1300);
  EXPECT_NE(text.find("1000 ms"), std::string::npos) << text;
  // Closing the session ends the peer's wait, so its script can finish before Failure() is
  // checked.
  s.reset();
  EXPECT_EQ(peer.Failure(), "");
}

TEST(HislipClient, TheServersErrorsBecomeClearErrors) {
  struct Case {
    const char* name;
    std::function<void(iotest::PeerChannel&)> answer;  // to the query, on the sync channel
    HRESULT error;
    const char* text;
    bool usableAfter;
  } cases[] = {
      {"Error",
       [](auto& c) { c.Send(hislip::kError, hislip::kErrorTooLarge, 0, "64 bytes at most"); },
       IO_E_BUS, "reported a HiSLIP error (message too large: \"64 bytes at most\")", true},
      {"FatalError",
       [](auto& c) { c.Send(hislip::kFatalError, hislip::kFatalUnidentified, 0, "overheated"); },
       IO_E_CONNECTION_LOST, "ended the HiSLIP session (unidentified error: \"overheated\")",
       false},
      {"MalformedHeader",
       [](auto& c) { c.SendRaw(std::string("XY\7\0\0\0\0\0\0\0\0\0\0\0\0\1", 16)); },
       IO_E_CONNECTION_LOST, "malformed HiSLIP message header", false},
      {"Closed", [](auto&) {}, IO_E_CONNECTION_LOST, "closed the connection", false},
  };
  // Each case runs its own peer and session.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HislipPeer peer([&](HislipPeer& p) {
      p.StandardSetup();
      p.sync().Expect(hislip::kDataEnd);
      c.answer(p.sync());
      // In the Closed case the peer sends nothing and closes the sync channel.
      if (std::string(c.name) == "Closed") p.sync().Close();
      // After a fatal error, a bad header or a close, the script has nothing more to do; only a
      // plain Error leaves the session usable.
      if (!c.usableAfter) return;
      // The next command first clears what may be left of the failed reply.
      p.async().Expect(hislip::kAsyncDeviceClear);
      p.async().Send(hislip::kAsyncDeviceClearAcknowledge, 0, 0);
      p.sync().Expect(hislip::kDeviceClearComplete);
      p.sync().Send(hislip::kDeviceClearAcknowledge, 0, 0);
      PeerMessage m = p.sync().Expect(hislip::kDataEnd);
      p.sync().Send(hislip::kDataEnd, 0, m.header.parameter, "still here\n");
    });
    auto s = OpenSessionCore(peer.Address(), {});
    std::string text;
    EXPECT_EQ(ErrorOf([&] { Query(*s, "*idn?"); }, &text), c.error);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    // Every error text also names the address of the session.
    EXPECT_NE(text.find(peer.Address()), std::string::npos) << text;
    if (c.usableAfter)
      EXPECT_EQ(Query(*s, "*idn?"), "still here");
    else
      EXPECT_EQ(ErrorOf([&] { Query(*s, "*idn?"); }), IO_E_CONNECTION_LOST);
    EXPECT_EQ(peer.Failure(), "");
  }
}

TEST(HislipClient, RefusedSetUpsFailTheOpenWithTheReason) {
  struct Case {
    const char* name;
    HislipPeer::Script script;
    const char* text;
  } cases[] = {
      {"TooManyClients",
       [](HislipPeer& p) {
         // The refusal comes as a FatalError in reply to Initialize.
         iotest::PeerChannel c = p.Accept();
         c.Expect(hislip::kInitialize);
         c.Send(hislip::kFatalError, hislip::kFatalTooManyClients, 0, "one at a time");
       },
       "too many clients: \"one at a time\""},
      {"NoRoomForData", [](HislipPeer& p) { p.StandardSetup({.maxMessage = 16}); },
       "maximum message size of 16 bytes leaves no room for data"},
      {"WrongAnswer",
       [](HislipPeer& p) {
         iotest::PeerChannel c = p.Accept();
         c.Expect(hislip::kInitialize);
         c.Send(hislip::kDataEnd, 0, 0, "hello\n");
       },
       "answered Initialize with DataEND"},
  };
  // A 16-byte limit is used up by the 16-byte header, so the open fails rather than sending
  // messages with no data.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HislipPeer peer(c.script);
    std::string text;
    // Each refusal makes the open itself fail, with the reason in the text.
    EXPECT_EQ(ErrorOf([&] { OpenSessionCore(peer.Address(), {}); }, &text), IO_E_OPEN);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_EQ(peer.Failure(), "");
  }
}
