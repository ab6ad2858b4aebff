// The identity check against analyzer-sim: when the shared session is reused or opened
// anew, which replies pass, and what each failure leaves behind.
#include <chrono>

#include "capture/modUtilities7612.h"
#include "capture_fixture.h"
#include "com/errorinfo.h"

namespace capturetest {
namespace {

// Runs CheckInstrumentIdentity against simulator processes and inspects what the check leaves in
// the globals SharedSession and SharedIoFactory.
class IdentityTest : public CaptureEnvironment {
 protected:
  IdentityTest() = default;
  // The library list is handed to CaptureEnvironment; IdentityWithoutIoTest passes an empty one.
  explicit IdentityTest(const std::vector<std::string>& libraries)
      : CaptureEnvironment(libraries) {}

  // The defaults are sentinels: "unchanged" and "untouched" survive only if the check never
  // assigned the model or the error text.
  struct Check {
    bool result = false;
    std::string model = "unchanged";
    std::string errorText = "untouched";
  };
  // wantText is passed through as the check's flag for producing error text; the model is passed
  // by reference and the text by pointer.
  Check Run(const std::string& address, VARIANT_BOOL wantText = VARIANT_TRUE) {
    Check c;
    c.result = CheckInstrumentIdentity(address, wantText, c.model, &c.errorText);
    return c;
  }
  // Reads the address the shared session was opened with; callers use it only while a session is
  // held.
  static std::string OpenAddress() {
    com::BStr address;
    EXPECT_EQ(SharedSession->get_SessionAddress(address.Put()), S_OK);
    return address.Utf8();
  }
};

TEST_F(IdentityTest, RepliesDecideTheResultAndTheModel) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool result;
    std::string model;
    std::string errorText;
  } cases[] = {
      {"the simulator's own identity", {}, true, "7613B", ""},
      {"the other model", {"--model", "7612A"}, true, "7612A", ""},
      {"\"761\" outside the model field", {"--idn", "ACME,X100,SN761,2.0"}, true, "X100", ""},
      {"another family",
       {"--idn", "QUORELL,8613B,SIM0001,1.0"},
       false,
       "unchanged",
       " ERR_IncorrectModel"},
      {"no reply to the second query", {"--no-reply", "*idn?@2"}, true, "", ""},
  };
  // Each case starts its own simulator, so its log holds only that case's commands.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = StartSim(c.args);
    Check r = Run(sim->TcpAddress());
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.model, c.model);
    EXPECT_EQ(r.errorText, c.errorText);
    // A wrong model leaves neither session nor factory; a pass keeps both.
    EXPECT_EQ(static_cast<bool>(SharedSession), c.result);
    EXPECT_EQ(static_cast<bool>(SharedIoFactory), c.result);
    if (c.result) {
      EXPECT_EQ(OpenAddress(), sim->TcpAddress());
    }
    // A passing check sends "*idn?" twice and a rejected model stops after the first reply, so the
    // log shows which path ran.
    auto commands = CommandTexts(sim->Log());
    EXPECT_EQ(commands, std::vector<std::string>(c.result ? 2 : 1, "*idn?"));
    // Clearing both globals makes the next case open a fresh session rather than reuse this one.
    SharedSession = nullptr;
    SharedIoFactory = nullptr;
  }
}

TEST_F(IdentityTest, TheSameAddressReusesTheSessionAndAnotherSpellingOpensAnew) {
  auto sim = StartSim({});
  const std::string address = sim->TcpAddress();
  ASSERT_TRUE(Run(address).result);
  com::ComPtr<InstrumentSession> first = SharedSession;  // held, so no new object reuses it
  com::ComPtr<IInstrumentIO> firstFactory = SharedIoFactory;

  // The identical address string reuses the held session and factory; the simulator still sees two
  // more queries.
  Check again = Run(address);
  EXPECT_TRUE(again.result);
  EXPECT_EQ(again.model, "7613B");
  EXPECT_TRUE(SharedSession == first) << "no new session";
  EXPECT_TRUE(SharedIoFactory == firstFactory) << "no new InstrumentIO";

  // The I/O library takes its keywords in any case; the check compares exactly.
  std::string lower = address;
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  ASSERT_NE(lower, address);
  // The check compares addresses exactly, so a spelling that differs only in case opens a new
  // session and factory and keeps the new spelling.
  EXPECT_TRUE(Run(lower).result);
  EXPECT_FALSE(SharedSession == first);
  EXPECT_FALSE(SharedIoFactory == firstFactory);
  EXPECT_EQ(OpenAddress(), lower);
  // Three passing checks of two queries each give six.
  EXPECT_EQ(CommandTexts(sim->Log()), std::vector<std::string>(6, "*idn?"));
}

TEST_F(IdentityTest, ASilentInstrumentFailsQuicklyAndKeepsItsSession) {
  // The arguments let the first check pass and leave the second one's queries unanswered.
  auto sim = StartSim({"--silent-after", "*idn?@3"});
  const std::string address = sim->TcpAddress();
  ASSERT_TRUE(Run(address).result);
  com::ComPtr<InstrumentSession> first = SharedSession;
  // A time-out the check does not use shows that the check neither waits for it nor leaves its own
  // query time-out on the session.
  ASSERT_EQ(SharedSession->put_TimeoutMs(3210), S_OK);

  auto start = std::chrono::steady_clock::now();
  Check r = Run(address);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.result);
  EXPECT_EQ(r.model, "unchanged");
  EXPECT_EQ(r.errorText, "ERR_NoConnection");
  // Bounded by the 500 ms query time-out, not the session's own 3210 ms.
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
  // A silent reply fails the check but keeps the same session object.
  EXPECT_TRUE(SharedSession == first);
  LONG ms = 0;
  EXPECT_EQ(SharedSession->get_TimeoutMs(&ms), S_OK);
  EXPECT_EQ(ms, 3210);
}

TEST_F(IdentityTest, NoConnectionLeavesTheSessionHeldBefore) {
  auto sim = StartSim({});
  ASSERT_TRUE(Run(sim->TcpAddress()).result);
  com::ComPtr<InstrumentSession> first = SharedSession;
  // Neither address can be connected to; the first is well formed, the second is not.
  const char* unreachable[] = {"TCPIP::127.0.0.1::1::SOCKET", "NOT AN ADDRESS"};
  for (const char* address : unreachable) {
    SCOPED_TRACE(address);
    Check r = Run(address);
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.model, "unchanged");
    // Failing to connect gives "No connection", while the silent instrument above gives
    // "ERR_NoConnection".
    EXPECT_EQ(r.errorText, "No connection");
    EXPECT_TRUE(SharedSession == first);
  }
  // Texts only when asked for.
  Check quiet = Run("NOT AN ADDRESS", VARIANT_FALSE);
  EXPECT_FALSE(quiet.result);
  // With VARIANT_FALSE the error text keeps whatever the caller put there.
  EXPECT_EQ(quiet.errorText, "untouched");
}

class IdentityWithoutIoTest : public IdentityTest {
 protected:
  // An empty library list registers no I/O library.
  IdentityWithoutIoTest() : IdentityTest(std::vector<std::string>{}) {}
};

TEST_F(IdentityWithoutIoTest, AnUnregisteredLibraryIsNoConnection) {
  Check r = Run("GPIB::17");
  EXPECT_FALSE(r.result);
  EXPECT_EQ(r.errorText, "No connection");
  // No session or factory is created when the library is missing.
  EXPECT_FALSE(SharedSession);
  EXPECT_FALSE(SharedIoFactory);
}

}  // namespace
}  // namespace capturetest
