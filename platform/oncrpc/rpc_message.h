// ONC RPC version 2 call and reply headers (RFC 5531), with AUTH_NONE credentials.
#pragma once

#include <cstdint>
#include <string>

#include "oncrpc/xdr.h"

namespace oncrpc {

enum MessageType : uint32_t { kCall = 0, kReply = 1 };
enum ReplyStatus : uint32_t { kAccepted = 0, kDenied = 1 };
enum AcceptStatus : uint32_t {
  kSuccess = 0,
  kProgUnavail = 1,
  kProgMismatch = 2,
  kProcUnavail = 3,
  kGarbageArgs = 4,
  kSystemErr = 5,
};

struct CallHeader {
  uint32_t xid = 0;
  uint32_t program = 0;
  uint32_t version = 0;
  uint32_t procedure = 0;
};

// The call header; the arguments follow in the same writer.
void WriteCall(XdrWriter& w, const CallHeader& call);
// Reads a call header (any credentials and verifier are skipped); false when it is not
// one, or its RPC version is not 2.
bool ReadCall(XdrReader& r, CallHeader* call);

struct ReplyHeader {
  uint32_t xid = 0;
  bool accepted = false;
  uint32_t acceptStatus = 0;   // when accepted
  uint32_t low = 0, high = 0;  // the versions supported, for kProgMismatch
  uint32_t rejectStatus = 0;   // when denied: 0 RPC version mismatch, 1 authentication
};

// An accepted reply header with the status; results follow when it is kSuccess.
void WriteAcceptedReply(XdrWriter& w, uint32_t xid, AcceptStatus status);
// A whole accepted reply without results: a failure, or a procedure that returns nothing.
std::vector<uint8_t> AcceptedReplyMessage(uint32_t xid, AcceptStatus status);
// Reads a reply header; false when the message is not a well-formed reply.
bool ReadReply(XdrReader& r, ReplyHeader* reply);
// Whether results follow (accepted and kSuccess).
inline bool Succeeded(const ReplyHeader& h) { return h.accepted && h.acceptStatus == kSuccess; }
// What went wrong, for a reply that did not succeed: "the program is not available" etc.
std::string DescribeFailure(const ReplyHeader& h);

}  // namespace oncrpc
