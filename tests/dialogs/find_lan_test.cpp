// The Find Instrument dialog as a user meets it on a LAN: on a namespace LAN of the test's
// own, under Xvfb with Qt's xcb platform, one simulator answering the VXI-11 broadcast and
// another announcing VXI-11 and HiSLIP over mDNS as well. From the capture dialog, Find
// Instrument shows its search and lists each route with its identity; picking the HiSLIP
// route and Connect makes it the capture dialog's address, and a capture through it gives
// the simulator's screen. The window's picture is kept where SCRIVO_KEEP_PICTURES names a
// folder.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "dialog_fixture.h"
#include "support/files.h"
#include "support/namespace_lan.h"
#include "support/run.h"
#include "support/sim_process.h"
#include "support/sim_screen.h"
#include "support/temp_dir.h"
#include "support/x_server.h"

namespace dialogtest {
namespace {

using testsupport::NamespaceLan;
using testsupport::Pipes;

const std::string kScrivo = SCRIVO_BIN_DIR "/scrivo";

struct ProbeOutput {
  std::map<std::string, std::string> fields;
  std::vector<std::string> rows;
};

ProbeOutput Parse(const std::string& out) {
  ProbeOutput p;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("row=", 0) == 0)
      p.rows.push_back(line.substr(4));
    else if (auto eq = line.find('='); eq != std::string::npos)
      p.fields[line.substr(0, eq)] = line.substr(eq + 1);
  return p;
}

TEST(FindDialogOnLan, ThePickedLanRouteBecomesTheCaptureAddressAndCaptures) {
  std::string why;
  if (!NamespaceLan::Available(&why)) GTEST_SKIP() << why;
  if (!testsupport::XServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_EQ(RegistrationFailure(), "");
  testsupport::XServer x;
  ASSERT_FALSE(x.display().empty());
  testsupport::TempDir dir;
  NamespaceLan lan(3);
  std::vector<std::unique_ptr<testsupport::Process>> sims;
  std::map<std::string, int> ports;  // of the second simulator, by what it printed
  for (int host = 1; host <= 2; ++host) {
    std::vector<std::string> args = {
        "--bind",  lan.Address(host),
        "--vxi11", "0",
        "--log",   dir.File("sim" + std::to_string(host) + ".log"),
        "--idn",   "QUORELL,7613B,SIM" + std::to_string(host) + ",1.0"};
    if (host == 2) args.insert(args.end(), {"--hislip", "0", "--mdns", "sim2"});
    sims.push_back(lan.Start(host, testsupport::SimProcess::Program(), args,
                             Pipes{.input = true, .output = true}));
    const std::string last = host == 2 ? "mdns sim2" : "vxi11 ";
    ASSERT_TRUE(sims.back()->ReadLines(
        [&](const std::string& l) {
          if (auto space = l.find(' '); space != std::string::npos && host == 2)
            ports[l.substr(0, space)] = std::atoi(l.c_str() + space + 1);
          return l.rfind(last, 0) == 0;
        },
        10000));
  }
  const std::string first = "TCPIP::" + lan.Address(1) + "::INSTR";
  const std::string pick =
      "TCPIP::" + lan.Address(2) + "::hislip0," + std::to_string(ports["hislip"]) + "::INSTR";
  // The capture dialog starts at the first simulator; the user finds the second.
  Store("I/O address", first);

  std::string picture = dir.File("find-instrument-lan.png");
  auto probe = lan.Start(0, "/usr/bin/env",
                         {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb",
                          SCRIVO_BIN_DIR "/find_lan_probe", pick, picture},
                         Pipes{.output = true, .mergeErrors = true});
  std::string out;
  probe->ReadLines([](const std::string&) { return false; }, 60000, &out);
  ASSERT_EQ(probe->ExitCode(), 0) << out;

  ProbeOutput p = Parse(out);
  auto& fields = p.fields;
  EXPECT_EQ(fields["platform"], "xcb") << out;
  EXPECT_EQ(fields["capture address before"], first) << out;
  EXPECT_EQ(fields["find pressed"], "1") << out;
  EXPECT_EQ(fields["searching shown"], "1") << out;
  auto once = [&](const std::string& row) {
    EXPECT_EQ(std::count(p.rows.begin(), p.rows.end(), row), 1) << row << "\n" << out;
  };
  once(first + "|VXI-11 broadcast|QUORELL 7613B");
  once(pick + "|mDNS _hislip._tcp|QUORELL 7613B");
  const std::string second = "TCPIP::" + lan.Address(2) + "::INSTR|";
  EXPECT_EQ(std::count_if(p.rows.begin(), p.rows.end(),
                          [&](const std::string& r) { return r.rfind(second, 0) == 0; }),
            1)
      << out;
  EXPECT_EQ(fields["picture"], "1");
  EXPECT_EQ(fields["status"],
            "Connected to QUORELL 7613B (serial number SIM2, firmware 1.0) at " + pick + ".")
      << out;
  // Connect filled the capture dialog's address, checked, and OK kept it.
  EXPECT_EQ(fields["capture address"], pick) << out;
  EXPECT_EQ(fields["capture connection"], "Connected") << out;
  EXPECT_EQ(fields["capture ok"], "1") << out;
  EXPECT_EQ(fields["InstrumentAddress"], pick) << out;
  EXPECT_EQ(fields["cancel"], "False") << out;
  EXPECT_EQ(Stored("I/O address"), pick);

  // The capture goes through the stored address, from the LAN.
  testsupport::RunResult reg = testsupport::Run(kScrivo, {"register"});
  ASSERT_EQ(reg.status, 0) << reg.out << reg.err;
  const std::string shot = dir.File("capture.png");
  auto scrivo = lan.Start(0, kScrivo, {"capture", "--batch", "--out", shot},
                          Pipes{.output = true, .mergeErrors = true});
  std::string said;
  scrivo->ReadLines([](const std::string&) { return false; }, 60000, &said);
  EXPECT_EQ(scrivo->ExitCode(), 0) << said;
  std::vector<uint32_t> screen = testsupport::SimScreen(dir.File("screen.tif"));
  ASSERT_FALSE(screen.empty());
  EXPECT_EQ(testsupport::DiffersFromScreen(shot, screen), "") << said;
  std::string log = testsupport::ReadFile(dir.File("sim2.log"));
  EXPECT_NE(log.find("hislip Data"), std::string::npos) << log;
  EXPECT_NE(log.find("< SAVDTIF 'SCREEN'"), std::string::npos) << log;
  EXPECT_EQ(testsupport::ReadFile(dir.File("sim1.log")).find("SAVDTIF"), std::string::npos);

  if (const char* keep = std::getenv("SCRIVO_KEEP_PICTURES"); keep && *keep)
    std::filesystem::copy_file(picture, std::string(keep) + "/find-instrument-lan.png",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace dialogtest
