// The parts of the discovery library below the control: reading an instrument's identity
// and the finders, each on a fixture of its own (a folder of device nodes, a stand-in for
// linux-gpib, a private registry).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>

#include "com/registry.h"
#include "discovery/finder.h"
#include "discovery/identity.h"
#include "support/private_registry.h"
#include "support/temp_dir.h"

using namespace discovery;

namespace {

std::vector<Found> RunToEnd(Finder& finder, int* steps = nullptr) {
  std::vector<Found> found;
  finder.Start();
  int n = 1;
  while (finder.Step(&found)) {
    ++n;
    EXPECT_LT(n, 1000) << "the finder does not end";
    if (n >= 1000) break;
  }
  if (steps) *steps = n;
  return found;
}

std::vector<std::string> Addresses(const std::vector<Found>& found) {
  std::vector<std::string> a;
  for (const Found& f : found) a.push_back(f.address);
  return a;
}

TEST(DiscoveryIdentity, FieldsAndSupportedModels) {
  struct Case {
    const char* answer;
    const char* model;
    bool supported;  // against 7612A and 7613B
  } cases[] = {
      {"QUORELL,7613B,SIM0001,1.0", "7613B", true},
      {" quorell , 7612a , 1 , 2 \r", "7612a", true},  // blanks and case do not matter
      {"QUORELL,7613,SIM0001,1.0", "7613", false},     // a prefix is not the model
      {"QUORELL,7613B-X,1,2", "7613B-X", false},
      {"ACME,9000X,1,2", "9000X", false},
      {"JUSTONEFIELD", "", false},
      {"", "", false},
  };
  const std::vector<std::string> models = {"7612A", "7613B"};
  for (const Case& c : cases) {
    Identity id = ParseIdentity(c.answer);
    EXPECT_EQ(id.model, c.model) << c.answer;
    EXPECT_EQ(IsSupported(id, models), c.supported) << c.answer;
  }
  Identity id = ParseIdentity("QUORELL,7613B,SIM0001,1.0,extra");
  EXPECT_EQ(id.firmware, "1.0,extra");
  EXPECT_EQ(Describe(id), "QUORELL 7613B (serial number SIM0001, firmware 1.0,extra)");
  EXPECT_EQ(Describe(ParseIdentity("QUORELL,7612A")), "QUORELL 7612A");
  // No list accepts any instrument that names a model, and none that does not.
  EXPECT_TRUE(IsSupported(ParseIdentity("ACME,9000X"), {}));
  EXPECT_FALSE(IsSupported(ParseIdentity("ACME"), {}));
}

TEST(DiscoverySerialPorts, ListsThePortsThatOpenAsTerminalsInPortOrder) {
  testsupport::TempDir dev;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string pty = ptsname(master);
  for (const char* name : {"ttyS10", "ttyS2", "ttyUSB0", "ttyACM3"})
    ASSERT_EQ(symlink(pty.c_str(), dev.File(name).c_str()), 0);
  dev.Write("ttyS1", "a file is no terminal");             // opens, but is not a terminal
  symlink("/nonexistent/tty", dev.File("ttyS0").c_str());  // does not open
  for (const char* name : {"ttyUSB", "ttySX", "tty0", "ttyS1a", "console"})
    ASSERT_EQ(symlink(pty.c_str(), dev.File(name).c_str()), 0);  // not a port's name

  auto finder = MakeSerialPortFinder(dev.path() + "/");
  int steps = 0;
  std::vector<Found> found = RunToEnd(*finder, &steps);
  const std::string p = "ASRL" + dev.path() + "/";
  EXPECT_EQ(Addresses(found),
            (std::vector<std::string>{p + "ttyS2::INSTR", p + "ttyS10::INSTR", p + "ttyUSB0::INSTR",
                                      p + "ttyACM3::INSTR"}));
  EXPECT_EQ(found[0].foundAs, "Serial port");
  EXPECT_EQ(steps, 6);  // one open per candidate
  EXPECT_EQ(finder->StepsDone(), finder->StepsKnown());
  // A second search starts over.
  EXPECT_EQ(RunToEnd(*finder).size(), 4u);
  close(master);

  auto none = MakeSerialPortFinder(dev.File("missing"));
  EXPECT_TRUE(RunToEnd(*none).empty());
}

TEST(DiscoveryGpib, ListsListenersAndClosesEveryBoardItOpened) {
  auto finder = MakeGpibFinder(FAKE_GPIB_LIBRARY);
  std::vector<Found> found = RunToEnd(*finder);
  EXPECT_EQ(Addresses(found), (std::vector<std::string>{"GPIB0::5::INSTR", "GPIB0::17::INSTR"}));
  EXPECT_EQ(found[0].foundAs, "GPIB listener");
  EXPECT_EQ(finder->StepsDone(), finder->StepsKnown());
  void* lib = dlopen(FAKE_GPIB_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto openBoards = reinterpret_cast<int (*)()>(dlsym(lib, "fake_gpib_open_boards"));
  ASSERT_NE(openBoards, nullptr);
  EXPECT_EQ(openBoards(), 0);
  // Stopped half-way (the finder goes), the board it had open is closed too.
  finder->Start();
  std::vector<Found> some;
  for (int i = 0; i < 5; ++i) finder->Step(&some);
  EXPECT_EQ(openBoards(), 1);
  finder.reset();
  EXPECT_EQ(openBoards(), 0);
  dlclose(lib);
}

TEST(DiscoveryGpib, WithoutLinuxGpibFindsNothingQuietly) {
  auto finder = MakeGpibFinder("libgpib-that-is-not-there.so.0");
  std::vector<Found> found;
  finder->Start();
  EXPECT_FALSE(finder->Step(&found));
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(finder->StepsKnown(), 0);
}

TEST(DiscoveryAliases, ListsTheInstrumentIoAliases) {
  testsupport::PrivateRegistry registry;
  auto finder = MakeAliasFinder();
  EXPECT_TRUE(RunToEnd(*finder).empty());  // no Aliases key at all
  const std::string key = "HKCU\\Software\\Quorell\\InstrumentIO\\Aliases";
  ASSERT_EQ(com::registry::SetText(key, "bench", "TCPIP::10.0.0.7::5025::SOCKET"), ERROR_SUCCESS);
  ASSERT_EQ(com::registry::SetText(key, "Analyzer", "GPIB::17"), ERROR_SUCCESS);
  ASSERT_EQ(com::registry::SetNumber(key, "NotAnAlias", 3), ERROR_SUCCESS);
  std::vector<Found> found = RunToEnd(*finder);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].address, "Analyzer");
  EXPECT_EQ(found[0].foundAs, "Alias for GPIB::17");
  EXPECT_EQ(found[1].address, "bench");
  EXPECT_EQ(found[1].foundAs, "Alias for TCPIP::10.0.0.7::5025::SOCKET");
}

}  // namespace
