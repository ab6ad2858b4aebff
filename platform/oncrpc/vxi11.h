// The VXI-11 core channel (VXIbus TCP/IP Instrument Protocol, program 0x0607AF version 1):
// the arguments and results of the calls a controller makes, encoded and decoded on both
// sides.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "oncrpc/xdr.h"

namespace oncrpc::vxi11 {

inline constexpr uint32_t kCoreProgram = 0x0607AF;
inline constexpr uint32_t kCoreVersion = 1;

enum Procedure : uint32_t {
  kCreateLink = 10,
  kDeviceWrite = 11,
  kDeviceRead = 12,
  kDeviceClear = 15,
  kDestroyLink = 23,
};

// Operation flags.
inline constexpr uint32_t kWaitLock = 0x01;
inline constexpr uint32_t kEndFlag = 0x08;
inline constexpr uint32_t kTermCharSet = 0x80;
// Why a read ended.
inline constexpr uint32_t kReasonRequestCount = 0x01;
inline constexpr uint32_t kReasonTermChar = 0x02;
inline constexpr uint32_t kReasonEnd = 0x04;

enum Error : uint32_t {
  kNoError = 0,
  kSyntaxError = 1,
  kDeviceNotAccessible = 3,
  kInvalidLink = 4,
  kParameterError = 5,
  kChannelNotEstablished = 6,
  kOperationNotSupported = 8,
  kOutOfResources = 9,
  kDeviceLocked = 11,
  kNoLockHeld = 12,
  kIoTimeout = 15,
  kIoError = 17,
  kInvalidAddress = 21,
  kAbort = 23,
  kChannelAlreadyEstablished = 29,
};
// "device not accessible" and so on; a number it does not know as "unknown error N".
std::string ErrorText(uint32_t error);

// The longest device name a create_link carries.
inline constexpr size_t kMaxDeviceName = 256;

struct CreateLinkArgs {
  int32_t clientId = 0;
  bool lockDevice = false;
  uint32_t lockTimeout = 0;
  std::string device;
};
struct CreateLinkResp {
  uint32_t error = 0;
  int32_t lid = 0;
  uint32_t abortPort = 0;
  uint32_t maxRecvSize = 0;
};
struct WriteArgs {
  int32_t lid = 0;
  uint32_t ioTimeout = 0;
  uint32_t lockTimeout = 0;
  uint32_t flags = 0;
  std::span<const uint8_t> data;
};
struct WriteResp {
  uint32_t error = 0;
  uint32_t size = 0;
};
struct ReadArgs {
  int32_t lid = 0;
  uint32_t requestSize = 0;
  uint32_t ioTimeout = 0;
  uint32_t lockTimeout = 0;
  uint32_t flags = 0;
  uint8_t termChar = 0;
};
// A device_read result before its data: the data's length follows in the message.
struct ReadRespHead {
  uint32_t error = 0;
  uint32_t reason = 0;
};
struct GenericArgs {  // device_clear and others
  int32_t lid = 0;
  uint32_t flags = 0;
  uint32_t lockTimeout = 0;
  uint32_t ioTimeout = 0;
};

void Write(XdrWriter& w, const CreateLinkArgs& a);
void Write(XdrWriter& w, const CreateLinkResp& r);
void Write(XdrWriter& w, const WriteArgs& a);
void Write(XdrWriter& w, const WriteResp& r);
void Write(XdrWriter& w, const ReadArgs& a);
void Write(XdrWriter& w, const GenericArgs& a);
void WriteLinkId(XdrWriter& w, int32_t lid);  // destroy_link's argument
void WriteError(XdrWriter& w, uint32_t error);

// Each reads its item and says whether the reader is still good.
bool Read(XdrReader& r, CreateLinkArgs* a);
bool Read(XdrReader& r, CreateLinkResp* resp);
bool Read(XdrReader& r, WriteArgs* a, size_t dataLimit);
bool Read(XdrReader& r, WriteResp* resp);
bool Read(XdrReader& r, ReadArgs* a);
bool Read(XdrReader& r, ReadRespHead* resp);
bool Read(XdrReader& r, GenericArgs* a);
bool ReadLinkId(XdrReader& r, int32_t* lid);
bool ReadError(XdrReader& r, uint32_t* error);

}  // namespace oncrpc::vxi11
