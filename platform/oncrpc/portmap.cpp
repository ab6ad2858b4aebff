/*
 * Encodes and decodes the portmapper GETPORT exchange on top of the RPC header routines. A client
 * builds a call with GetportCall and checks the answer with ParseGetportReply, which refuses ports
 * above 65535. A server reads the mapping asked about with ReadGetportArgs after ReadCall, and
 * answers with GetportReplyMessage.
 */
#include "oncrpc/portmap.h"

namespace oncrpc {

std::vector<uint8_t> GetportCall(uint32_t xid, uint32_t program, uint32_t version,
                                 uint32_t protocol) {
  XdrWriter w;
  WriteCall(w, {xid, kPortmapProgram, kPortmapVersion, kPortmapGetport});
  w.U32(program);
  w.U32(version);
  w.U32(protocol);
  // The mapping's port field means nothing in a GETPORT call, so it is sent as zero.
  w.U32(0);
  return std::move(w.bytes());
}

std::optional<GetportReply> ParseGetportReply(std::span<const uint8_t> message) {
  XdrReader r(message);
  GetportReply reply;
  if (!ReadReply(r, &reply.header)) return std::nullopt;
  reply.xid = reply.header.xid;
  if (Succeeded(reply.header)) {
    reply.port = r.U32();
    if (!r.ok() || reply.port > 65535) return std::nullopt;
  }
  return reply;
}

std::optional<Mapping> ReadGetportArgs(XdrReader& r) {
  Mapping m;
  m.program = r.U32();
  m.version = r.U32();
  m.protocol = r.U32();
  m.port = r.U32();
  if (!r.ok()) return std::nullopt;
  return m;
}

std::vector<uint8_t> GetportReplyMessage(uint32_t xid, uint32_t port) {
  XdrWriter w;
  WriteAcceptedReply(w, xid, kSuccess);
  w.U32(port);
  return std::move(w.bytes());
}

}  // namespace oncrpc
