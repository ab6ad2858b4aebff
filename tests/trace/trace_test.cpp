// The I/O trace: nothing without SCRIVO_TRACE; with it, one line per event, and the
// instrument I/O core's writes, replies, blocks, time-outs and opens as they happened.
#include "trace/trace.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "instrument_io/connection.h"
#include "instrument_io/io_error.h"
#include "instrument_io/session_core.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

// Splits at each newline with getline. A trailing newline adds no empty last entry, so a file of N
// lines ending in "\n" gives N entries, and an empty file gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each line as written, without its time of day ("HH:MM:SS.mmm ").
std::vector<std::string> Events(const std::string& file) {
  std::vector<std::string> events;
  for (const auto& line : Lines(testsupport::ReadFile(file))) {
    // The 13 characters cut below are "HH:MM:SS.mmm ", with the colon at index 2 and the dot at
    // index 8. These checks catch a line without that prefix, and a size above 13 means some event
    // text follows it.
    EXPECT_GT(line.size(), 13u) << line;
    EXPECT_EQ(line[2], ':') << line;
    EXPECT_EQ(line[8], '.') << line;
    events.push_back(line.substr(13));
  }
  return events;
}

TEST(Trace, WritesNothingUnlessTheVariableNamesAFile) {
  testsupport::TempDir dir;
  const std::string file = dir / "trace.txt";
  {
    // The variable names a file, so trace::On() is true and the "one" line is written. Leaving the
    // block restores the environment.
    testsupport::ScopedEnv on(trace::kVariable, file);
    EXPECT_TRUE(trace::On());
    trace::Line("here", "one");
  }
  // An empty value and an unset variable both count as off. Each pass sets one of them, and
  // neither "two" line may reach the file.
  for (std::optional<std::string> off :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    testsupport::ScopedEnv unset(trace::kVariable, off);
    EXPECT_FALSE(trace::On());
    trace::Line("here", "two");
  }
  // Only the line written while the trace was on remains, in the form "<where>: <text>".
  EXPECT_EQ(Events(file), std::vector<std::string>{"here: one"});
}

TEST(Trace, ShowsTextEscapedAndBlocksByLengthAndHead) {
  struct Case {
    std::string bytes, text, block;
  } cases[] = {
      {"*idn?\n", "\"*idn?\\n\"", "6 bytes: 2A 69 64 6E 3F 0A"},
      {std::string("a\0\"\\\r\t\xff", 7), "\"a\\x00\\\"\\\\\\r\\t\\xFF\"",
       "7 bytes: 61 00 22 5C 0D 09 FF"},
      {"", "\"\"", "0 bytes"},
      {std::string(20, 'x'), "\"" + std::string(20, 'x') + "\"",
       "20 bytes: 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 ..."},
  };
  for (const auto& c : cases) {
    // Text quotes the bytes, escapes quote, backslash, \r, \t and \n, and writes other bytes as
    // upper-case \xHH. Block gives the count and the hex bytes, showing at most 16 and then "..."
    // (20 bytes give 16 pairs).
    EXPECT_EQ(trace::Text(c.bytes), c.text);
    EXPECT_EQ(trace::Block(c.bytes.data(), c.bytes.size()), c.block);
  }
  // The third argument limits what is shown: "abcdef" at 3 gives "abc..." and then the full
  // length, 6 bytes.
  EXPECT_EQ(trace::Text("abcdef", 6, 3), "\"abc...\" (6 bytes)");
}

TEST(Trace, RecordsEachCallOfAConnectionAndWhyItFailed) {
  testsupport::TempDir dir;
  const std::string file = dir / "trace.txt";
  testsupport::ScopedEnv on(trace::kVariable, file);
  int fds[2];
  // A connected pair of stream sockets: the connection adopts fds[0], and the test plays the
  // instrument on fds[1].
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  instrument_io::Connection conn("TEST", instrument_io::AdoptDescriptor(fds[0], true));
  conn.Write("*idn?\n", 1000);
  // 20 bytes of text line and then 8 bytes of "#14II*\0\n": '#', one length digit, the length 4,
  // and the four bytes "II*\0" (49 49 2A 00 in event 2). The explicit length 28 keeps the NUL.
  const std::string reply("QUORELL,7613B,1,1.0\n#14II*\0\n", 28);
  ASSERT_EQ(write(fds[1], reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
  EXPECT_EQ(conn.ReadText(1000, '\n', 1000), "QUORELL,7613B,1,1.0");
  EXPECT_EQ(conn.ReadBlock(1000, -1, 1000).size(), 4u);
  // Nothing more is written, so this read ends after its 50 ms, the first argument, throws IoError
  // and is traced as a time-out.
  EXPECT_THROW(conn.ReadText(50, '\n', 1000), instrument_io::IoError);
  close(fds[1]);

  auto events = Events(file);
  // Four events: the write, the read, the block and the time-out. starts_with leaves each line's
  // parenthesised tail unchecked.
  ASSERT_EQ(events.size(), 4u) << testsupport::ReadFile(file);
  EXPECT_TRUE(events[0].starts_with("TEST: write \"*idn?\\n\" (")) << events[0];
  EXPECT_TRUE(events[1].starts_with("TEST: read \"QUORELL,7613B,1,1.0\" (")) << events[1];
  EXPECT_TRUE(events[2].starts_with("TEST: block 4 bytes: 49 49 2A 00 (")) << events[2];
  EXPECT_TRUE(events[3].starts_with("TEST: read time-out: no complete reply within 50 ms"))
      << events[3];
}

TEST(Trace, RecordsOpensWithTheirBusOrTheirReasonAndCloses) {
  testsupport::TempDir dir;
  const std::string file = dir / "trace.txt";
  testsupport::ScopedEnv on(trace::kVariable, file);
  // The open throws, and the trace records the resource string, "failed:" and a reason.
  EXPECT_THROW(instrument_io::OpenSessionCore("GPIB::99", {}), instrument_io::IoError);
  {
    // A listening socket of our own, on loopback.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets bind pick a free port, which getsockname then reads back for the
    // resource string.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // With a backlog the session's connect can complete without an accept.
    ASSERT_EQ(listen(s, 1), 0);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    // session lives only in this block, so its "session closed" event is written when the block
    // ends, after close(s).
    auto session = instrument_io::OpenSessionCore(
        "TCPIP::127.0.0.1::" + std::to_string(ntohs(a.sin_port)) + "::SOCKET", {});
    close(s);
  }
  auto events = Events(file);
  // Three events: the failed open, the TCP/IP open and the close at the end of the block.
  ASSERT_EQ(events.size(), 3u) << testsupport::ReadFile(file);
  EXPECT_TRUE(events[0].starts_with("open: \"GPIB::99\" failed: ")) << events[0];
  EXPECT_NE(events[1].find("session opened on the TCP/IP bus"), std::string::npos) << events[1];
  EXPECT_NE(events[2].find("session closed"), std::string::npos) << events[2];
}

}  // namespace
