/*
 * Encodes and decodes the argument and result structures of the VXI-11 core channel calls, for
 * both client and server. Each Write overload appends the structure's fields to an XdrWriter in
 * wire order. Each Read overload fills the structure from an XdrReader in that same order and
 * returns r.ok(), so a truncated or oversized item shows as false. Callers write or read these
 * right after the RPC call or reply header, and ErrorText turns an error field into text.
 */
#include "oncrpc/vxi11.h"

namespace oncrpc::vxi11 {

std::string ErrorText(uint32_t error) {
  switch (error) {
    case kNoError:
      return "no error";
    case kSyntaxError:
      return "syntax error";
    case kDeviceNotAccessible:
      return "device not accessible";
    case kInvalidLink:
      return "invalid link identifier";
    case kParameterError:
      return "parameter error";
    case kChannelNotEstablished:
      return "channel not established";
    case kOperationNotSupported:
      return "operation not supported";
    case kOutOfResources:
      return "out of resources";
    case kDeviceLocked:
      return "device locked by another link";
    case kNoLockHeld:
      return "no lock held by this link";
    case kIoTimeout:
      return "I/O time-out";
    case kIoError:
      return "I/O error";
    case kInvalidAddress:
      return "invalid address";
    case kAbort:
      return "abort";
    case kChannelAlreadyEstablished:
      return "channel already established";
  }
  // Codes the enum does not name, such as 2, end up here.
  return "unknown error " + std::to_string(error);
}

void Write(XdrWriter& w, const CreateLinkArgs& a) {
  w.I32(a.clientId);
  w.Bool(a.lockDevice);
  w.U32(a.lockTimeout);
  w.String(a.device);
}

void Write(XdrWriter& w, const CreateLinkResp& r) {
  w.U32(r.error);
  w.I32(r.lid);
  w.U32(r.abortPort);
  w.U32(r.maxRecvSize);
}

void Write(XdrWriter& w, const WriteArgs& a) {
  w.I32(a.lid);
  w.U32(a.ioTimeout);
  w.U32(a.lockTimeout);
  w.U32(a.flags);
  // Only the data goes on the wire with a length and padding; 5 bytes take 4 + 5 + 3 = 12 bytes.
  w.Opaque(a.data);
}

void Write(XdrWriter& w, const WriteResp& r) {
  w.U32(r.error);
  w.U32(r.size);
}

void Write(XdrWriter& w, const ReadArgs& a) {
  w.I32(a.lid);
  w.U32(a.requestSize);
  w.U32(a.ioTimeout);
  w.U32(a.lockTimeout);
  w.U32(a.flags);
  // The one-byte term char still takes a whole XDR word.
  w.U32(a.termChar);
}

void Write(XdrWriter& w, const GenericArgs& a) {
  w.I32(a.lid);
  w.U32(a.flags);
  w.U32(a.lockTimeout);
  w.U32(a.ioTimeout);
}

void WriteLinkId(XdrWriter& w, int32_t lid) { w.I32(lid); }
void WriteError(XdrWriter& w, uint32_t error) { w.U32(error); }

bool Read(XdrReader& r, CreateLinkArgs* a) {
  a->clientId = r.I32();
  a->lockDevice = r.Bool();
  a->lockTimeout = r.U32();
  // A name longer than kMaxDeviceName fails the reader rather than being cut short.
  a->device = r.String(kMaxDeviceName);
  return r.ok();
}

bool Read(XdrReader& r, CreateLinkResp* resp) {
  resp->error = r.U32();
  resp->lid = r.I32();
  resp->abortPort = r.U32();
  resp->maxRecvSize = r.U32();
  return r.ok();
}

bool Read(XdrReader& r, WriteArgs* a, size_t dataLimit) {
  a->lid = r.I32();
  a->ioTimeout = r.U32();
  a->lockTimeout = r.U32();
  a->flags = r.U32();
  // The span points into the reader's buffer, so that buffer must outlive the WriteArgs; dataLimit
  // caps the length accepted.
  a->data = r.Opaque(dataLimit);
  return r.ok();
}

bool Read(XdrReader& r, WriteResp* resp) {
  resp->error = r.U32();
  resp->size = r.U32();
  return r.ok();
}

bool Read(XdrReader& r, ReadArgs* a) {
  a->lid = r.I32();
  a->requestSize = r.U32();
  a->ioTimeout = r.U32();
  a->lockTimeout = r.U32();
  a->flags = r.U32();
  // Only the low byte of the word is kept.
  a->termChar = static_cast<uint8_t>(r.U32());
  return r.ok();
}

bool Read(XdrReader& r, ReadRespHead* resp) {
  resp->error = r.U32();
  resp->reason = r.U32();
  return r.ok();
}

bool Read(XdrReader& r, GenericArgs* a) {
  a->lid = r.I32();
  a->flags = r.U32();
  a->lockTimeout = r.U32();
  a->ioTimeout = r.U32();
  return r.ok();
}

bool ReadLinkId(XdrReader& r, int32_t* lid) {
  *lid = r.I32();
  return r.ok();
}

bool ReadError(XdrReader& r, uint32_t* error) {
  *error = r.U32();
  return r.ok();
}

}  // namespace oncrpc::vxi11
