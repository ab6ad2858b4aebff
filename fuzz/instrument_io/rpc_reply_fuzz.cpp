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
#include "session_steps.h"
#include "targets.h"

namespace rpc_reply_fuzz {
namespace {

using namespace instrument_io;
using framing_fuzz::Call;
using framing_fuzz::Link;
using framing_fuzz::MemoryTransport;
using framing_fuzz::Outcome;
using framing_fuzz::Script;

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
  framing_fuzz::StepHooks hooks;
  // A long command, so that a small maxRecvSize splits it.
  hooks.command = [](const framing_fuzz::Step& step) {
    return "PURG '" + std::string(step.argument + 1u, 'N') + "'";
  };
  return framing_fuzz::RunSteps(script.steps, connection, hooks);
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
                                    framing_fuzz::Describe(given) +
                                    "\n byte by byte:" + framing_fuzz::Describe(single));
  }
  return 0;
}

}  // namespace
}  // namespace rpc_reply_fuzz

int FuzzRpcReplies(const uint8_t* data, size_t size) {
  return rpc_reply_fuzz::FuzzRpcReplies(data, size);
}
FUZZ_TARGET(FuzzRpcReplies)
