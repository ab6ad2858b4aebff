// The Find Instrument dialog as a user meets it on a LAN: on a namespace LAN of the test's
// own, with two simulators answering the VXI-11 broadcast, under Xvfb with Qt's xcb
// platform. The dialog shows its search, lists each simulator with its identity, and
// picking one and Connect hands its address back. The window's picture is kept where
// SCRIVO_KEEP_PICTURES names a folder.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "dialog_fixture.h"
#include "support/namespace_lan.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/x_server.h"

namespace dialogtest {
namespace {

using testsupport::NamespaceLan;

TEST(FindDialogOnLan, ListsTheLanInstrumentsAndConnectsThePickedOne) {
  std::string why;
  if (!NamespaceLan::Available(&why)) GTEST_SKIP() << why;
  if (!testsupport::XServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_EQ(RegistrationFailure(), "");
  testsupport::XServer x;
  ASSERT_FALSE(x.display().empty());
  NamespaceLan lan(3);
  std::vector<std::unique_ptr<testsupport::Process>> sims;
  for (int host = 1; host <= 2; ++host) {
    sims.push_back(lan.Start(host, testsupport::SimProcess::Program(),
                             {"--bind", lan.Address(host), "--vxi11", "0", "--idn",
                              "QUORELL,7613B,SIM" + std::to_string(host) + ",1.0"},
                             testsupport::Pipes{.input = true, .output = true}));
    ASSERT_TRUE(sims.back()->ReadLines(
        [](const std::string& l) { return l.rfind("vxi11 ", 0) == 0; }, 10000));
  }
  testsupport::TempDir dir;
  std::string picture = dir.File("find-instrument-lan.png");
  std::string pick = "TCPIP::" + lan.Address(2) + "::INSTR";
  auto probe = lan.Start(0, "/usr/bin/env",
                         {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb",
                          SCRIVO_BIN_DIR "/find_lan_probe", pick, picture},
                         testsupport::Pipes{.output = true, .merge_errors = true});
  std::string out;
  probe->ReadLines([](const std::string&) { return false; }, 40000, &out);
  EXPECT_EQ(probe->ExitCode(), 0) << out;

  std::map<std::string, std::string> fields;
  std::vector<std::string> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("row=", 0) == 0)
      rows.push_back(line.substr(4));
    else if (auto eq = line.find('='); eq != std::string::npos)
      fields[line.substr(0, eq)] = line.substr(eq + 1);
  EXPECT_EQ(fields["platform"], "xcb") << out;
  EXPECT_EQ(fields["searching shown"], "1") << out;
  EXPECT_EQ(fields.count("timeout"), 0u) << out;
  for (int host = 1; host <= 2; ++host) {
    std::string row = "TCPIP::" + lan.Address(host) + "::INSTR|VXI-11 broadcast|QUORELL 7613B";
    EXPECT_EQ(std::count(rows.begin(), rows.end(), row), 1) << out;
  }
  EXPECT_EQ(fields["picture"], "1");
  EXPECT_EQ(fields["status"],
            "Connected to QUORELL 7613B (serial number SIM2, firmware 1.0) at " + pick + ".")
      << out;
  EXPECT_EQ(fields["ioAddress"], pick) << out;
  if (const char* keep = std::getenv("SCRIVO_KEEP_PICTURES"); keep && *keep)
    std::filesystem::copy_file(picture, std::string(keep) + "/find-instrument-lan.png",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace dialogtest
