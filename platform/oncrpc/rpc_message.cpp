/*
 * Builds and parses the fixed ONC RPC call and reply headers. Every header written carries
 * AUTH_NONE credentials and verifier, and whatever authentication a peer sends is skipped. The
 * caller encodes the procedure arguments or results in the same XdrWriter, or reads them from the
 * same XdrReader, right after these headers. DescribeFailure turns a parsed reply header that did
 * not succeed into readable text.
 */
#include "oncrpc/rpc_message.h"

namespace oncrpc {
namespace {

constexpr uint32_t kRpcVersion = 2;
constexpr uint32_t kAuthNone = 0;
constexpr size_t kMaxAuthBody = 400;  // the limit RFC 5531 sets

void WriteNoAuth(XdrWriter& w) {
  w.U32(kAuthNone);
  w.U32(0);
}

void SkipAuth(XdrReader& r) {
  r.U32();  // flavour
  // The body is consumed with its padding and thrown away; a body longer than the limit fails the
  // reader.
  r.Opaque(kMaxAuthBody);
}

}  // namespace

void WriteCall(XdrWriter& w, const CallHeader& call) {
  w.U32(call.xid);
  w.U32(kCall);
  w.U32(kRpcVersion);
  w.U32(call.program);
  w.U32(call.version);
  w.U32(call.procedure);
  WriteNoAuth(w);  // credentials
  WriteNoAuth(w);  // verifier
}

bool ReadCall(XdrReader& r, CallHeader* call) {
  call->xid = r.U32();
  // The version is read only when the type word is a call; a truncated message reads as 0 and then
  // fails the version check or r.ok().
  if (r.U32() != kCall || r.U32() != kRpcVersion) return false;
  call->program = r.U32();
  call->version = r.U32();
  call->procedure = r.U32();
  SkipAuth(r);
  SkipAuth(r);
  return r.ok();
}

void WriteAcceptedReply(XdrWriter& w, uint32_t xid, AcceptStatus status) {
  w.U32(xid);
  w.U32(kReply);
  w.U32(kAccepted);
  WriteNoAuth(w);
  w.U32(status);
  // A PROG_MISMATCH reply must carry the lowest and highest supported versions; here both are 1.
  if (status == kProgMismatch) {
    w.U32(1);
    w.U32(1);
  }
}

std::vector<uint8_t> AcceptedReplyMessage(uint32_t xid, AcceptStatus status) {
  XdrWriter w;
  WriteAcceptedReply(w, xid, status);
  return std::move(w.bytes());
}

bool ReadReply(XdrReader& r, ReplyHeader* h) {
  h->xid = r.U32();
  if (r.U32() != kReply) return false;
  uint32_t status = r.U32();
  if (status == kAccepted) {
    h->accepted = true;
    SkipAuth(r);
    h->acceptStatus = r.U32();
    if (h->acceptStatus == kProgMismatch) {
      h->low = r.U32();
      h->high = r.U32();
    }
  } else if (status == kDenied) {
    h->accepted = false;
    h->rejectStatus = r.U32();
    // Reject status 0 is RPC_MISMATCH, which carries the supported RPC version range; any other is
    // AUTH_ERROR, whose auth_stat word is read and dropped.
    if (h->rejectStatus == 0) {
      h->low = r.U32();
      h->high = r.U32();
    } else {
      r.U32();  // the authentication failure
    }
  } else {
    return false;
  }
  return r.ok();
}

std::string DescribeFailure(const ReplyHeader& h) {
  if (!h.accepted)
    return h.rejectStatus == 0 ? "the call was refused: RPC version 2 is not supported"
                               : "the call was refused for its (empty) authentication";
  switch (h.acceptStatus) {
    case kSuccess:
      return "no failure";
    case kProgUnavail:
      return "the program is not available";
    case kProgMismatch:
      return "the program version is not supported (versions " + std::to_string(h.low) + " to " +
             std::to_string(h.high) + " are)";
    case kProcUnavail:
      return "the procedure is not available";
    case kGarbageArgs:
      return "the arguments could not be decoded";
    case kSystemErr:
      return "a system error on the server";
  }
  return "unknown accept status " + std::to_string(h.acceptStatus);
}

}  // namespace oncrpc
