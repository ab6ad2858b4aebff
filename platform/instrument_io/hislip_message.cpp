/*
 * Converts HiSLIP message headers between a struct and their wire form, and turns message types
 * and error codes into text for messages. The wire header is "HS", then the type and control
 * bytes, then a 32-bit parameter with its most significant byte first, then the payload length
 * written from offset 8.
 */
#include "instrument_io/hislip_message.h"

namespace hislip {

void Encode(const Header& h, uint8_t* out) {
  out[0] = 'H';
  out[1] = 'S';
  out[2] = h.type;
  out[3] = h.control;
  // Shifts of 24, 16, 8 and 0 put the parameter 0x01020304 on the wire as bytes 01 02 03 04.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(h.parameter >> (24 - 8 * i));
  PutU64(h.length, out + 8);
}

std::optional<Header> Decode(const uint8_t* in) {
  // Only the prefix is checked; any type, control and length pass, and callers judge them. in must
  // hold the header through its length field.
  if (in[0] != 'H' || in[1] != 'S') return std::nullopt;
  Header h;
  h.type = in[2];
  h.control = in[3];
  h.parameter = uint32_t{in[4]} << 24 | uint32_t{in[5]} << 16 | uint32_t{in[6]} << 8 | in[7];
  h.length = GetU64(in + 8);
  return h;
}

std::string TypeName(uint8_t type) {
  static const char* const kNames[] = {"Initialize",
                                       "InitializeResponse",
                                       "FatalError",
                                       "Error",
                                       "AsyncLock",
                                       "AsyncLockResponse",
                                       "Data",
                                       "DataEND",
                                       "DeviceClearComplete",
                                       "DeviceClearAcknowledge",
                                       "AsyncRemoteLocalControl",
                                       "AsyncRemoteLocalResponse",
                                       "Trigger",
                                       "Interrupted",
                                       "AsyncInterrupted",
                                       "AsyncMaximumMessageSize",
                                       "AsyncMaximumMessageSizeResponse",
                                       "AsyncInitialize",
                                       "AsyncInitializeResponse",
                                       "AsyncDeviceClear",
                                       "AsyncServiceRequest",
                                       "AsyncStatusQuery",
                                       "AsyncStatusResponse",
                                       "AsyncDeviceClearAcknowledge",
                                       "AsyncLockInfo",
                                       "AsyncLockInfoResponse"};
  // The table is indexed by type number, so its order must follow the codes: type 6 is Data and 7
  // is DataEND. Numbers past the end print as "type 26" and so on.
  if (type < std::size(kNames)) return kNames[type];
  return "type " + std::to_string(type);
}

std::string FatalText(uint8_t code) {
  switch (code) {
    case kFatalUnidentified:
      return "unidentified error";
    case kFatalBadHeader:
      return "poorly formed message header";
    case kFatalNoChannels:
      return "attempt to use the connection without both channels established";
    case kFatalBadInitialization:
      return "invalid initialization sequence";
    case kFatalTooManyClients:
      return "the server refused the connection: too many clients";
  }
  // A code with no case prints as its number, such as "error 200".
  return "error " + std::to_string(code);
}

std::string ErrorText(uint8_t code) {
  switch (code) {
    case kErrorUnidentified:
      return "unidentified error";
    case kErrorUnknownType:
      return "unrecognized message type";
    case kErrorUnknownControl:
      return "unrecognized control code";
    case kErrorUnknownVendorMessage:
      return "unrecognized vendor-defined message";
    case kErrorTooLarge:
      return "message too large";
  }
  // Non-fatal error codes use the same fallback.
  return "error " + std::to_string(code);
}

}  // namespace hislip
