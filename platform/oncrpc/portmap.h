// The portmapper (RFC 1833, version 2) on port 111: GETPORT maps a program, version and
// protocol to the port it is served on, 0 when it is not registered.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "oncrpc/rpc_message.h"

namespace oncrpc {

inline constexpr uint16_t kPortmapPort = 111;
inline constexpr uint32_t kPortmapProgram = 100000;
inline constexpr uint32_t kPortmapVersion = 2;
inline constexpr uint32_t kPortmapNull = 0;
inline constexpr uint32_t kPortmapGetport = 3;
inline constexpr uint32_t kProtocolTcp = 6;
inline constexpr uint32_t kProtocolUdp = 17;

struct Mapping {
  uint32_t program = 0;
  uint32_t version = 0;
  uint32_t protocol = 0;
  uint32_t port = 0;
};

// The GETPORT call message (without record marking: a UDP datagram as it is, over TCP
// through AsRecord).
std::vector<uint8_t> GetportCall(uint32_t xid, uint32_t program, uint32_t version,
                                 uint32_t protocol);

struct GetportReply {
  uint32_t xid = 0;
  ReplyHeader header;
  uint32_t port = 0;  // when Succeeded(header); 0: not registered
};
// Reads a GETPORT reply message; nothing when it is not a well-formed reply.
std::optional<GetportReply> ParseGetportReply(std::span<const uint8_t> message);

// Reads the mapping a GETPORT call asks about, after its call header.
std::optional<Mapping> ReadGetportArgs(XdrReader& r);
// The reply message to a GETPORT call.
std::vector<uint8_t> GetportReplyMessage(uint32_t xid, uint32_t port);

}  // namespace oncrpc
