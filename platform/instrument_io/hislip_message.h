// HiSLIP messages: a 16-byte header ("HS", type, control code, parameter, payload length, all
// big-endian) and the payload. Both the client and the simulator's front end use these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace hislip {

inline constexpr int kDefaultPort = 4880;
inline constexpr size_t kHeaderSize = 16;
// The first MessageID a client uses, after the session starts and after each device clear;
// each Data, DataEND or Trigger message takes the next but one.
inline constexpr uint32_t kFirstMessageId = 0xFFFFFF00;
// The MessageID a server uses for data that answers no particular message.
inline constexpr uint32_t kUnknownMessageId = 0xFFFFFFFF;
// Protocol version 1.0 (major in the upper byte).
inline constexpr uint16_t kVersion = 0x0100;

enum MessageType : uint8_t {
  kInitialize = 0,
  kInitializeResponse = 1,
  kFatalError = 2,
  kError = 3,
  kAsyncLock = 4,
  kAsyncLockResponse = 5,
  kData = 6,
  kDataEnd = 7,
  kDeviceClearComplete = 8,
  kDeviceClearAcknowledge = 9,
  kAsyncRemoteLocalControl = 10,
  kAsyncRemoteLocalResponse = 11,
  kTrigger = 12,
  kInterrupted = 13,
  kAsyncInterrupted = 14,
  kAsyncMaximumMessageSize = 15,
  kAsyncMaximumMessageSizeResponse = 16,
  kAsyncInitialize = 17,
  kAsyncInitializeResponse = 18,
  kAsyncDeviceClear = 19,
  kAsyncServiceRequest = 20,
  kAsyncStatusQuery = 21,
  kAsyncStatusResponse = 22,
  kAsyncDeviceClearAcknowledge = 23,
  kAsyncLockInfo = 24,
  kAsyncLockInfoResponse = 25,
};

// Control code bits.
inline constexpr uint8_t kRmtDelivered = 0x01;  // Data, DataEND, Trigger from the client
inline constexpr uint8_t kOverlapMode = 0x01;   // InitializeResponse, device clear messages

// Error codes (control code of Error and FatalError).
enum FatalCode : uint8_t {
  kFatalUnidentified = 0,
  kFatalBadHeader = 1,
  kFatalNoChannels = 2,
  kFatalBadInitialization = 3,
  kFatalTooManyClients = 4,
};
enum ErrorCode : uint8_t {
  kErrorUnidentified = 0,
  kErrorUnknownType = 1,
  kErrorUnknownControl = 2,
  kErrorUnknownVendorMessage = 3,
  kErrorTooLarge = 4,
};

struct Header {
  uint8_t type = 0;
  uint8_t control = 0;
  uint32_t parameter = 0;
  uint64_t length = 0;  // of the payload
};

// Writes the header's 16 bytes to `out`.
void Encode(const Header& h, uint8_t* out);
// The header in 16 bytes, or nothing when they do not start with "HS".
std::optional<Header> Decode(const uint8_t* in);

inline void PutU64(uint64_t v, uint8_t* out) {
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<uint8_t>(v);
}
inline uint64_t GetU64(const uint8_t* in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | in[i];
  return v;
}

// Names for messages and logs: "DataEND", "FatalError", "type 200".
std::string TypeName(uint8_t type);
// What an error code means: "message too large", "poorly formed message header".
std::string FatalText(uint8_t code);
std::string ErrorText(uint8_t code);

}  // namespace hislip
