// Fuzzes the VXI-11 client with what an instrument sends back: record marking and the XDR
// of the create_link, device_write, device_read and device_clear replies, in whatever
// pieces the input chooses. The input is in the framing target's language (framing_input.h):
// its pieces are the bytes of the instrument's RPC stream and its calls are session calls
// on a link made from the first reply. Transaction ids count from 1.
//
// Besides the absence of faults it checks that only the library's own errors come out,
// that nothing passes the limit, that a lost link stays lost, and that the results do not
// depend on how the stream is split.
#include <string>
#include <vector>

#include "framing_input.h"
#include "fuzz_support.h"
#include "instrument_io/connection.h"
#include "instrument_io/io_error.h"
#include "instrument_io/rpc_stream.h"
#include "instrument_io/session_core.h"
#include "instrument_io/vxi11_link.h"
#include "memory_transport.h"
#include "oncrpc/vxi11.h"
#include "targets.h"

namespace rpc_reply_fuzz {
namespace {

using namespace instrument_io;
using framing_fuzz::Call;
using framing_fuzz::Link;
using framing_fuzz::MemoryTransport;
using framing_fuzz::Script;

struct Outcome {
  int call;
  HRESULT error = S_OK;
  std::string bytes;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

bool KnownError(HRESULT hr) {
  for (HRESULT known : {IO_E_TIMEOUT, IO_E_CONNECTION_LOST, IO_E_BLOCK_FORMAT, IO_E_BLOCK_TOO_LARGE,
                        IO_E_REPLY_TOO_LONG, IO_E_BUS})
    if (hr == known) return true;
  return false;
}

std::vector<Outcome> Run(const Script& script, bool byteByByte) {
  Link link;
  std::vector<Outcome> outcomes;
  auto stream = std::make_unique<RpcStream>(
      std::make_unique<MemoryTransport>(script.pieces, false, byteByByte, &link),
      oncrpc::vxi11::kCoreProgram, oncrpc::vxi11::kCoreVersion, 0);
  std::unique_ptr<Transport> transport;
  try {
    transport = LinkVxi11Device(std::move(stream), "inst0", DeadlineAfter(1000), 1000);
  } catch (const IoError& e) {
    FUZZ_CHECK(e.number() == IO_E_OPEN, std::string("opening failed oddly: ") + e.what());
    outcomes.push_back({-1, e.number(), {}});
    return outcomes;
  }
  auto connection = std::make_shared<Connection>("MEMORY", std::move(transport));
  SessionCore s("MEMORY", "MEMORY", connection);
  bool lost = false;
  for (const framing_fuzz::Step& step : script.steps) {
    Outcome o{step.call, S_OK, {}};
    bool io = true;
    try {
      switch (step.call) {
        case framing_fuzz::kWrite:
        case framing_fuzz::kWriteTimesOut:
        case framing_fuzz::kWriteLosesLink:
          // A long command, so that a small maxRecvSize splits it.
          s.Write("PURG '" + std::string(step.argument + 1u, 'N') + "'");
          break;
        case framing_fuzz::kReadText:
          o.bytes = s.ReadText();
          FUZZ_CHECK(o.bytes.size() <= s.BlockLimit(), "a text reply passed the limit");
          break;
        case framing_fuzz::kReadBlock:
        case framing_fuzz::kReadBlockSink:
        case framing_fuzz::kReadBlockNoRoom: {
          std::vector<uint8_t> v = s.ReadBlock();
          o.bytes.assign(v.begin(), v.end());
          FUZZ_CHECK(o.bytes.size() <= s.BlockLimit(), "a block passed the limit");
          break;
        }
        case framing_fuzz::kSetTermChar:
          io = false;
          s.SetTermChar(step.argument);
          break;
        case framing_fuzz::kClearTermChar:
          io = false;
          s.SetTermChar(-1);
          break;
        case framing_fuzz::kSetLimit:
          io = false;
          s.SetBlockLimit(size_t{step.argument} * step.argument);
          break;
        default:
          io = false;
          break;
      }
    } catch (const IoError& e) {
      o.error = e.number();
      FUZZ_CHECK(KnownError(o.error), std::string("unexpected error: ") + e.what());
    }
    if (io) {
      FUZZ_CHECK(!lost || o.error == IO_E_CONNECTION_LOST,
                 "a call succeeded on a connection that was lost");
      if (o.error == IO_E_CONNECTION_LOST || o.error == IO_E_BLOCK_TOO_LARGE) lost = true;
      FUZZ_CHECK(connection->Lost() == lost, "the connection's lost state is wrong");
    }
    outcomes.push_back(std::move(o));
  }
  return outcomes;
}

std::string Describe(const std::vector<Outcome>& outcomes) {
  std::string s;
  for (const Outcome& o : outcomes)
    s += "\n  call " + std::to_string(o.call) + ": " + std::to_string(o.error) + " \"" +
         fuzzing::Printable(o.bytes, 60) + "\"";
  return s;
}

int FuzzRpcReplies(const uint8_t* data, size_t size) {
  Script script = framing_fuzz::Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<Outcome> given = Run(script, false);
  size_t bytes = 0;
  for (const auto& p : script.pieces) bytes += p.bytes.size() + 1;
  // A read per byte: kept to inputs where discarding an abandoned reply still sees them all.
  if (bytes <= 4000) {
    std::vector<Outcome> single = Run(script, true);
    FUZZ_CHECK(given == single, "the results depend on how the stream is split:\n as given:" +
                                    Describe(given) + "\n byte by byte:" + Describe(single));
  }
  return 0;
}

}  // namespace
}  // namespace rpc_reply_fuzz

int FuzzRpcReplies(const uint8_t* data, size_t size) {
  return rpc_reply_fuzz::FuzzRpcReplies(data, size);
}
FUZZ_TARGET(FuzzRpcReplies)
