// The scpi tool against analyzer-sim, through the server registered for this test program.
#include <gtest/gtest.h>

#include "component_fixture.h"
#include "support/portmap_address.h"

using namespace iotest;

namespace {

// The scpi binary in the build directory the build passes in through SCRIVO_BIN_DIR.
const std::string kScpi = SCRIVO_BIN_DIR "/scpi";

struct Result {
  int status;
  std::string output;
};

// Everything it printed, or only what it printed on standard error.
Result Scpi(const std::string& arguments, bool errorsOnly = false) {
  // The order of the redirections matters: 2>&1 first points standard error at the captured
  // output, then >/dev/null discards standard output, so only standard error is captured.
  auto r = testsupport::Run(kScpi + " " + arguments + (errorsOnly ? " 2>&1 >/dev/null" : ""));
  return {r.status, r.out};
}

}  // namespace

TEST(Scpi, PrintsTheRepliesOfQueriesInOrder) {
  SimProcess sim({"--port", "0"});
  // Four commands, but *cls is not a query, so only three lines are printed.
  Result r = Scpi(sim.TcpAddress() + " '*idn?' '*cls' 'CAT?' '*OPC?'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "QUORELL,7613B,SIM0001,1.0\n0,67108864\n1\n");
  // The simulator's log shows *cls was sent even though it printed nothing.
  EXPECT_NE(sim.Log().find("< *cls"), std::string::npos) << sim.Log();
}

TEST(Scpi, TalksToAVxi11InstrumentThatTakesSmallWrites) {
  std::string why;
  auto host = testsupport::FreePortmapAddress(&why);
  if (!host) GTEST_SKIP() << why;
  // The instrument takes at most 16 bytes per device_write, so the longer PURG command has to go
  // out in pieces.
  SimProcess sim({"--vxi11", "0", "--bind", *host, "--vxi11-max-recv", "16"});
  Result r = Scpi("'TCPIP::" + *host +
                  "::inst0::INSTR' '*idn?' \"PURG 'A_LONGER_NAME_THAN_SIXTEEN'\" '*OPC?'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "QUORELL,7613B,SIM0001,1.0\n1\n");
  EXPECT_NE(sim.Log().find("< PURG 'A_LONGER_NAME_THAN_SIXTEEN'"), std::string::npos) << sim.Log();
  // At least one full 16-byte piece shows the command was split at the instrument's limit.
  EXPECT_NE(sim.Log().find("device_write 16 bytes\n"), std::string::npos) << sim.Log();
}

TEST(Scpi, WritesTheLastBlockToAFile) {
  TempDir dir;
  std::string file = WriteAllBytesFile(dir.path(), 5000);
  SimProcess sim({"--pty", "--preload", "DATA=" + file});
  std::string out = dir.path() + "/block.bin";
  // --block writes the block from the last query, READ?, to the file instead of printing it.
  Result r = Scpi("--block " + out + " " + sim.PtyAddress() + " \"ROPEN 'DATA'\" 'READ?'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ReadFile(out), ReadFile(file));
}

TEST(Scpi, FailuresGoToStandardErrorWithNonZeroStatus) {
  SimProcess sim({"--port", "0", "--silent-after", "*idn?"});
  struct Case {
    std::string arguments;
    int status;
    std::string message;
  };
  // Status 1 is for failures while talking to the instrument or opening it; status 2 is for bad
  // command lines.
  const Case cases[] = {
      {"--timeout 200 " + sim.TcpAddress() + " '*idn?'", 1, "within 200 ms"},
      {"NotAnAddress '*idn?'", 1, "not a valid I/O address"},
      {"GPIB::17", 2, "no command given"},
      {"--timeout x GPIB::17 '*idn?'", 2, "--timeout"},
      {"--block f GPIB::17 '*cls'", 2, "must be a query"},
      {"--colour red GPIB::17 '*idn?'", 2, "unknown option"},
  };
  for (const Case& c : cases) {
    Result r = Scpi(c.arguments, true);
    EXPECT_EQ(r.status, c.status) << c.arguments << ": " << r.output;
    // Every message starts with the tool's name.
    EXPECT_NE(r.output.find("scpi: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << ": " << r.output;
  }
}
