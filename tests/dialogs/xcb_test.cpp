// The capture dialog on a real X server: Xvfb, started here on a free display, and Qt's
// xcb platform in a probe process of its own (the application's platform is chosen once
// per process). The window sits where "Left" and "top" say, Enter presses OK, Esc presses
// Cancel, and a close asked for by the window system is refused.
#include <map>
#include <sstream>

#include "dialog_fixture.h"
#include "support/run.h"
#include "support/sim_process.h"
#include "support/x_server.h"

namespace dialogtest {
namespace {

using testsupport::XServer;

std::map<std::string, std::string> Fields(const std::string& out) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (auto eq = line.find('='); eq != std::string::npos)
      fields[line.substr(0, eq)] = line.substr(eq + 1);
  return fields;
}

class CaptureDialogOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new XServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Runs the probe on the display with the sim's address and a stored place.
  std::map<std::string, std::string> Probe(const std::string& action) {
    Store("I/O address", sim_.TcpAddress());
    Store("Left", "1500");
    Store("top", "2250");
    testsupport::XClient on(*server_);
    testsupport::RunResult r =
        testsupport::Run(testsupport::Quote(SCRIVO_BIN_DIR "/dialogs_xcb_probe") + " " + action);
    EXPECT_EQ(r.status, 0) << r.out;
    auto fields = Fields(r.out);
    EXPECT_EQ(fields["platform"], "xcb") << r.out;
    EXPECT_EQ(fields["batch"], "0");
    EXPECT_EQ(fields["connected"], "1");
    EXPECT_EQ(fields.count("timeout"), 0u) << r.out;
    EXPECT_EQ(fields["showDialog"], "ok");
    EXPECT_EQ(fields["visible"], "0");
    // Placed as stored, as the X server sees it.
    EXPECT_EQ(fields["onscreen"], fields["expected"]);
    EXPECT_NE(fields["expected"], "0,0");
    return fields;
  }

  void SetUp() override {
    ASSERT_EQ(RegistrationFailure(), "") << "the servers could not be registered";
    ASSERT_TRUE(server_);
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
  }

  static XServer* server_;
  testsupport::SimProcess sim_{{"--port", "0"}};
};

XServer* CaptureDialogOnX::server_ = nullptr;

TEST_F(CaptureDialogOnX, EnterPressesOk) {
  auto fields = Probe("enter");
  EXPECT_EQ(fields["cancel"], "0");
  EXPECT_EQ(Stored("Left"), "1500");
  EXPECT_EQ(Stored("top"), "2250");
}

TEST_F(CaptureDialogOnX, EscPressesCancel) {
  auto fields = Probe("escape");
  EXPECT_EQ(fields["cancel"], "-1");
  EXPECT_EQ(Stored("I/O address"), sim_.TcpAddress());
}

TEST_F(CaptureDialogOnX, CloseFromTheWindowSystemIsRefused) {
  auto fields = Probe("close");
  EXPECT_EQ(fields["shown after close request"], "1");
  EXPECT_EQ(fields["cancel"], "-1");  // the Esc that followed
}

}  // namespace
}  // namespace dialogtest
