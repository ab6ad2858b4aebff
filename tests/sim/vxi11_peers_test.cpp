// analyzer-sim's VXI-11 as clients we did not write see it: lxi-tools and PyVISA with its
// pure-Python backend, on a loopback address of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/files.h"
#include "support/portmap_address.h"
#include "support/run.h"
#include "support/sim_process.h"
#include "support/sim_transcript.h"
#include "support/temp_dir.h"

namespace {

using testsupport::RunOptions;
using testsupport::SimProcess;

// Both peers are separate programs at fixed paths; each test fails with a hint when its peer is
// missing.
constexpr const char* kLxi = "/usr/bin/lxi";
// Debian's interpreter, where python3-pyvisa-py installs.
constexpr const char* kPython = "/usr/bin/python3";

// Run as peer.py <host> <out>. It queries *idn?, opens DATA, reads the READ? reply as a binary
// block into bytes and writes it to out. It then prints the identification, the only text the test
// expects on output.
constexpr const char* kPyvisaScript = R"(
import sys, pyvisa
host, out = sys.argv[1], sys.argv[2]
rm = pyvisa.ResourceManager('@py')
inst = rm.open_resource('TCPIP::%s::INSTR' % host)
inst.timeout = 5000
idn = inst.query('*idn?').strip()
inst.write("ROPEN 'DATA'")
block = inst.query_binary_values('READ?', datatype='B', container=bytes)
inst.close()
open(out, 'wb').write(block)
print(idn)
)";

class Vxi11Peers : public ::testing::Test {
 protected:
  // Each test gets its own 127.0.0.x address with port 111 free; GTEST_SKIP here skips the test
  // body when there is none.
  void SetUp() override {
    std::string why;
    auto address = testsupport::FreePortmapAddress(&why);
    if (!address) GTEST_SKIP() << why;
    host_ = *address;
  }
  std::string host_;
};

TEST_F(Vxi11Peers, LxiToolsQueries) {
  ASSERT_EQ(access(kLxi, X_OK), 0) << "lxi-tools is not installed (scripts/setup installs it)";
  SimProcess sim({"--vxi11", "0", "--bind", host_});
  auto r = testsupport::Run(kLxi, {"scpi", "-a", host_, "-t", "5", "*idn?"},
                            RunOptions{.mergeErrors = true, .timeoutMs = 20000});
  EXPECT_EQ(r.status, 0) << r.out;
  // Errors are merged into the output, so the output must be exactly the identification and a line
  // feed.
  EXPECT_EQ(r.out, "QUORELL,7613B,SIM0001,1.0\n");
  // The simulator's log must show *idn? as the only command lxi sent.
  EXPECT_EQ(testsupport::CommandTexts(sim.Log()), std::vector<std::string>{"*idn?"});
}

TEST_F(Vxi11Peers, PyvisaQueriesAndReadsABlock) {
  ASSERT_EQ(testsupport::Run(kPython, {"-c", "import pyvisa_py"}).status, 0)
      << "python3-pyvisa-py is not installed (scripts/setup installs it)";
  testsupport::TempDir dir;
  std::string data(50000, '\0');
  // Byte i is the low eight bits of i*37 + i/256; for example, i = 300 gives 11101, which stores
  // 93.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 37 + i / 256);
  testsupport::WriteFile(dir.File("data.bin"), data);
  testsupport::WriteFile(dir.File("peer.py"), kPyvisaScript);
  // --block-size 50000 sends the whole file as one block, while --vxi11-max-recv 1024 is far
  // smaller than that block.
  SimProcess sim({"--vxi11", "0", "--bind", host_, "--preload", "DATA=" + dir.File("data.bin"),
                  "--block-size", "50000", "--vxi11-max-recv", "1024"});
  auto r = testsupport::Run(kPython, {dir.File("peer.py"), host_, dir.File("block.bin")},
                            RunOptions{.mergeErrors = true, .timeoutMs = 30000});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "QUORELL,7613B,SIM0001,1.0\n");
  // Compared with == so that a failure prints a short note instead of two 50000-byte strings.
  EXPECT_TRUE(testsupport::ReadFile(dir.File("block.bin")) == data) << "the block differs";
}

}  // namespace
