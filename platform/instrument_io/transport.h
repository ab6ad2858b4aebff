// One open link to an instrument: bytes in and out, each call bounded by a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace instrument_io {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline DeadlineAfter(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }
// Milliseconds left, at least 0, rounded up so that a wait never ends early.
int RemainingMs(Deadline deadline);

// DeviceError: the instrument refused the operation (detail says why); the link itself
// still works.
enum class IoStatus { Ok, TimedOut, Closed, Failed, DeviceError };

struct IoResult {
  IoStatus status = IoStatus::Ok;
  size_t count = 0;    // bytes moved
  bool end = false;    // the bus marked the end of a message after the last byte
  std::string detail;  // what the system said, for a failure
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Whether the bus marks the end of each message (GPIB END) so that no terminator is needed.
  virtual bool MarksEnd() const = 0;
  // Reads what is there, waiting until at least one byte or the deadline. A deadline in
  // the past reads only what has already arrived.
  virtual IoResult Read(uint8_t* buffer, size_t size, Deadline deadline) = 0;
  // Writes everything, or says why not and how much went out.
  virtual IoResult Write(const uint8_t* data, size_t size, Deadline deadline) = 0;
  // The byte that ends a read on buses that stop reads themselves; -1 for none.
  virtual void SetTermChar(int termChar) {}
  // Has the instrument drop its unread output and pending input (a device clear), on buses
  // that have one. False when the bus has none, or the clear failed and the caller must
  // discard the rest of a reply by reading it.
  virtual bool Clear(Deadline deadline) { return false; }
  // Whether each command voids every reply before it that was not read to its end (HiSLIP's
  // synchronized mode): what is left of them is dropped when a command goes out.
  virtual bool CommandVoidsReplies() const { return false; }
};

struct SerialSettings {
  int baudRate = 9600;
  int dataBits = 8;
  int parity = 0;  // 0 none, 1 odd, 2 even
  int stopBits = 1;
};

// An already connected descriptor (a socket or a terminal), owned from now on.
std::unique_ptr<Transport> AdoptDescriptor(int fd, bool isSocket);

}  // namespace instrument_io
