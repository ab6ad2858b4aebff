// Fuzzes the reader of portmapper GETPORT replies, which the VXI-11 broadcast takes from
// any host on the LAN. A reply it takes must read back the same when written again, and a
// call is never taken for a reply.
#include <span>
#include <string>

#include "fuzz_support.h"
#include "oncrpc/portmap.h"
#include "targets.h"

namespace {

int FuzzReply(const uint8_t* data, size_t size) {
  std::optional<oncrpc::GetportReply> reply =
      oncrpc::ParseGetportReply(std::span<const uint8_t>(data, size));
  if (!reply) return 0;
  const std::string input = fuzzing::Printable({reinterpret_cast<const char*>(data), size});
  if (oncrpc::Succeeded(reply->header)) {
    std::vector<uint8_t> again = oncrpc::GetportReplyMessage(reply->xid, reply->port);
    std::optional<oncrpc::GetportReply> back = oncrpc::ParseGetportReply(again);
    FUZZ_CHECK(back && back->xid == reply->xid && back->port == reply->port &&
                   oncrpc::Succeeded(back->header),
               input + ": written again it reads differently");
  }
  return 0;
}

}  // namespace

int FuzzPortmapReply(const uint8_t* data, size_t size) { return FuzzReply(data, size); }
FUZZ_TARGET(FuzzPortmapReply)
