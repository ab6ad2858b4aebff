// Seeds of the framing, address and RPC reply targets: the exchanges the library meets in
// practice.
#include "framing_input.h"
#include "oncrpc/record.h"
#include "oncrpc/rpc_message.h"
#include "oncrpc/vxi11.h"
#include "seeds.h"

namespace fuzz_seeds {

using framing_fuzz::Builder;
using namespace framing_fuzz;

std::vector<Seed> FramingSeeds() {
  // 300 bytes stepping by 7 and wrapping at 256, so zeros and line feeds fall inside the block.
  std::string tiff(300, '\0');
  for (size_t i = 0; i < tiff.size(); ++i) tiff[i] = static_cast<char>(i * 7);
  std::vector<Seed> seeds;
  auto add = [&](const char* name, const Builder& b) { seeds.push_back({name, b.Bytes()}); };
  // Builder takes true only in the two GPIB seeds, which also mark pieces with a second argument.
  add("idn", Builder(false)
                 .Do(kWrite)
                 .Data("ACME,7612A,123,1.0\r\n")
                 .Do(kReadText)
                 .Do(kWrite)
                 .Data("OK")
                 .Data("\n")
                 .Do(kReadText));
  // 300 declared bytes in three pieces with the line feed on the last, read into a sink; then
  // "#10" declares an empty block.
  add("definite-block", Builder(false)
                            .Do(kWrite)
                            .Data("#3300")
                            .Data(tiff.substr(0, 100))
                            .Data(tiff.substr(100) + "\n")
                            .Do(kReadBlockSink)
                            .Do(kWrite)
                            .Data("#10\n")
                            .Do(kReadBlock));
  // Spaces before an indefinite block that runs to the line feed, then an empty one; no write
  // precedes either read.
  add("indefinite-block",
      Builder(false).Data("  #0\x01\x02\xff\n").Do(kReadBlock).Data("#0\n").Do(kReadBlockSink));
  // Only 10 of the 20 declared bytes come before the pause; the rest and a stale line come later,
  // ahead of the next write's fresh reply.
  add("late-reply", Builder(false)
                        .Do(kWrite)
                        .Data("#220abcdefghij")
                        .Pause()
                        .Do(kReadBlock)
                        .Data("klmnopqrst\nSTALE\n")
                        .Pause()
                        .Do(kWrite)
                        .Data("FRESH\n")
                        .Do(kReadText));
  // A text reply cut by a pause; the second read finds the rest.
  add("timeout-then-rest",
      Builder(false).Data("PART").Pause().Do(kReadText).Data("IAL\n").Do(kReadText));
  // The terminator is cleared before the unterminated line; once ';' is set, "a;b;" holds two
  // replies.
  add("gpib-end", Builder(true)
                      .Do(kClearTermChar)
                      .Data("no terminator", true)
                      .Do(kReadText)
                      .Data("#15ab", false)
                      .Data("cde", true)
                      .Do(kReadBlock)
                      .Data("#0bin\nary", true)
                      .Do(kReadBlock)
                      .TermChar(';')
                      .Data("a;b;")
                      .Do(kReadText)
                      .Do(kOtherSession)
                      .Do(kReadText));
  // A block declaring 20 bytes through nine length digits meets the small limit from Limit(4); the
  // default is restored before the text read.
  add("limits", Builder(false)
                    .Limit(4)
                    .Data("#9000000020")
                    .Do(kReadBlock)
                    .Do(kWrite)
                    .Do(kDefaultLimit)
                    .Do(kReadText));
  // The block declares 8 bytes but 4 arrive before the no-room read; its other 4 and a line feed
  // precede NEXT, and a 5000-byte reply follows.
  add("no-room", Builder(false)
                     .Data("#18ABCD")
                     .Do(kReadBlockNoRoom)
                     .Data("EFGH\nNEXT\n")
                     .Do(kReadText)
                     .Do(kWrite)
                     .Repeat('x', 5000)
                     .Data("\n")
                     .Do(kReadText));
  // The stream closes 3 bytes into a 10-byte block, and the calls after it run with the link
  // closed.
  add("lost",
      Builder(false).Do(kWrite).Data("#210abc").Close().Do(kReadBlock).Do(kWrite).Do(kReadText));
  add("write-fails", Builder(false)
                         .Do(kWriteTimesOut)
                         .Data("x\n")
                         .Do(kReadText)
                         .Do(kWriteLosesLink)
                         .Do(kReadText));
  // An error line where a block is expected, then a text read.
  add("not-a-block", Builder(false).Data("ERR -113\n").Do(kReadBlock).Do(kReadText));
  // Pieces cut across replies: "second" spans two pieces, and a 4-byte block shares a piece with
  // its end.
  add("pipelined", Builder(false)
                       .Data("first\nsec")
                       .Data("ond\n#14abcd")
                       .Do(kReadText)
                       .Do(kReadText)
                       .Do(kReadBlockSink)
                       .Pause()
                       .Data("\nlast\n")
                       .Do(kReadText));
  // A 100-byte block with 40 bytes before the no-room read and 60 after the pause; later a 10-byte
  // block whose line feed arrives only after its read.
  add("skipped-block", Builder(false)
                           .Data("#3100")
                           .Repeat('z', 40)
                           .Do(kReadBlockNoRoom)
                           .Pause()
                           .Repeat('z', 60)
                           .Data("\nAFTER\n")
                           .Do(kReadText)
                           .Do(kWrite)
                           .Data("#210")
                           .Data("0123456789")
                           .Pause()
                           .Do(kReadBlock)
                           .Data("\n")
                           .Do(kWrite));
  // A 10-byte block with leading zeros in its length spread over three pieces, then "#15ab" marked
  // as ending after 2 of its 5 bytes.
  add("gpib-split-block", Builder(true)
                              .Data("#3010abc")
                              .Data("def")
                              .Data("ghij", true)
                              .Do(kReadBlockSink)
                              .Data("#15ab", true)
                              .Do(kReadBlock)
                              .Data("late", true)
                              .Do(kWrite)
                              .Do(kReadText));
  return seeds;
}

// Spellings vary in case, board number, IPv6 brackets and zone, surrounding spaces and a bare
// name; seeds are numbered in order.
std::vector<Seed> AddressSeeds() {
  std::vector<Seed> seeds;
  int i = 0;
  for (const char* a :
       {"TCPIP::127.0.0.1::5025::SOCKET", "tcpip3::Analyzer.Lab::5025::socket",
        "TCPIP::[::1]::5025::SOCKET", "TCPIP0::fe80::1%eth0::80::SOCKET", "ASRL1::INSTR", "asrl4",
        "ASRL/dev/ttyUSB0::INSTR", "GPIB::17", "gpib1::5::INSTR", "GPIB0::5::12::INSTR",
        "  GPIB::17  ", "analyzer", "TCPIP::10.0.0.5::INSTR", "tcpip1::[fe80::1]::gpib0,5::instr",
        "TCPIP::host::hislip0::INSTR", "tcpip2::[fe80::1]::HiSLIP1,4881::instr"})
    seeds.push_back({"address-" + std::to_string(i++), a});
  return seeds;
}

namespace {

namespace vxi = oncrpc::vxi11;

// A reply of the core channel as one record; with `split` its bytes go in two fragments,
// the first of that many bytes.
std::string Reply(uint32_t xid, const oncrpc::XdrWriter& results, size_t split = 0) {
  // The accepted-success header for xid comes first, then the procedure's results.
  oncrpc::XdrWriter w;
  oncrpc::WriteAcceptedReply(w, xid, oncrpc::kSuccess);
  std::vector<uint8_t> m = w.bytes();
  m.insert(m.end(), results.bytes().begin(), results.bytes().end());
  std::string out;
  // Each fragment is a 4-byte record-marking header with its length and last flag, then those
  // bytes.
  auto fragment = [&](size_t from, size_t to, bool last) {
    uint8_t h[4];
    oncrpc::PutFragmentHeader(h, static_cast<uint32_t>(to - from), last);
    out.append(reinterpret_cast<char*>(h), 4);
    out.append(m.begin() + from, m.begin() + to);
  };
  // A split of 0 or one at or past the end gives a single last fragment, never an empty one.
  if (split > 0 && split < m.size()) {
    fragment(0, split, false);
    fragment(split, m.size(), true);
  } else {
    fragment(0, m.size(), true);
  }
  return out;
}

// create_link is the first transaction, so its reply always carries xid 1; maxRecvSize bounds each
// device_write.
std::string Linked(uint32_t maxRecvSize, uint32_t error = 0) {
  oncrpc::XdrWriter w;
  vxi::Write(w, vxi::CreateLinkResp{error, 1, 0, maxRecvSize});
  return Reply(1, w);
}

std::string Written(uint32_t xid, uint32_t size, uint32_t error = 0) {
  oncrpc::XdrWriter w;
  vxi::Write(w, vxi::WriteResp{error, size});
  return Reply(xid, w);
}

std::string ReadReply(uint32_t xid, std::string_view data, uint32_t reason, uint32_t error = 0,
                      size_t split = 0) {
  oncrpc::XdrWriter w;
  // device_read's results field by field: error, reason, then the data as an XDR string.
  w.U32(error);
  w.U32(reason);
  w.String(data);
  return Reply(xid, w, split);
}

// device_clear's reply is an error code alone, here 0.
std::string Cleared(uint32_t xid) {
  oncrpc::XdrWriter w;
  vxi::WriteError(w, 0);
  return Reply(xid, w);
}

}  // namespace

// The command the target writes is "PURG 'N'" and a line feed: 9 bytes.
std::vector<Seed> RpcReplySeeds() {
  std::vector<Seed> seeds;
  auto add = [&](const char* name, const Builder& b) { seeds.push_back({name, b.Bytes()}); };
  // xids follow the client's order: 1 for create_link, 2 for the write, 3 for the read.
  add("query", Builder(false)
                   .Data(Linked(1024))
                   .Do(kWrite)
                   .Data(Written(2, 9))
                   .Do(kReadText)
                   .Data(ReadReply(3, "QUORELL,7613B,SIM0001,1.0\n", vxi::kReasonEnd)));
  // maxRecvSize 4 cuts the 9-byte command into writes of 4, 4 and 1 (xids 2 to 4); the block then
  // takes two reads, the first reply split into fragments after 30 bytes.
  add("split-writes-and-reads", Builder(false)
                                    .Data(Linked(4))
                                    .Do(kWrite)
                                    .Data(Written(2, 4))
                                    .Data(Written(3, 4))
                                    .Data(Written(4, 1))
                                    .Do(kClearTermChar)
                                    .Do(kReadBlock)
                                    .Data(ReadReply(5, "#15ab", vxi::kReasonRequestCount, 0, 30))
                                    .Data(ReadReply(6, "cde", vxi::kReasonEnd)));
  // The read at xid 3 times out; replies follow for a device_clear at 4 and the write at 5, a
  // stale reply to xid 3 arrives before 6, xid 7 reports an I/O error, and a write after a pause
  // meets the closed stream.
  add("time-out-clear-stale", Builder(false)
                                  .Data(Linked(1024))
                                  .Do(kWrite)
                                  .Data(Written(2, 9))
                                  .Do(kReadText)
                                  .Data(ReadReply(3, "", 0, vxi::kIoTimeout))
                                  .Do(kWrite)
                                  .Data(Cleared(4))
                                  .Data(Written(5, 9))
                                  .Do(kReadText)
                                  .Data(ReadReply(3, "STALE\n", vxi::kReasonEnd))
                                  .Data(ReadReply(6, "1\n", vxi::kReasonEnd))
                                  .Do(kReadText)
                                  .Data(ReadReply(7, "", 0, vxi::kIoError))
                                  .Do(kReadText)
                                  .Pause()
                                  .Do(kWrite)
                                  .Close());
  // create_link is refused, so the failed opening is the only outcome recorded.
  add("refused", Builder(false).Data(Linked(0, vxi::kDeviceNotAccessible)));
  return seeds;
}

}  // namespace fuzz_seeds
