// A transport that hands out the pieces of a script from memory, so that no input waits or
// opens a socket: reads meet pauses as time-outs, and the link closes or fails where the
// input says.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framing_input.h"
#include "instrument_io/transport.h"

namespace framing_fuzz {

using instrument_io::Deadline;
using instrument_io::IoResult;
using instrument_io::IoStatus;
using instrument_io::Transport;

// What the harness sees of the link; it outlives the transport, which a lost connection frees.
struct Link {
  std::string delivered;  // every byte handed out so far
  IoStatus nextWrite = IoStatus::Ok;
};

class MemoryTransport : public Transport {
 public:
  // With `byteByByte` each read hands out at most one byte.
  MemoryTransport(const std::vector<Piece>& pieces, bool marksEnd, bool byteByByte, Link* link)
      : pieces_(pieces), marksEnd_(marksEnd), byteByByte_(byteByByte), link_(link) {}

  bool MarksEnd() const override { return marksEnd_; }

  IoResult Read(uint8_t* buffer, size_t size, Deadline) override {
    while (next_ < pieces_.size()) {
      const Piece& p = pieces_[next_];
      if (p.kind == Piece::kPause) {
        ++next_;
        return {IoStatus::TimedOut, 0, false, {}};
      }
      if (p.kind == Piece::kClose) return {IoStatus::Closed, 0, false, "closed by the input"};
      if (p.kind == Piece::kFail) return {IoStatus::Failed, 0, false, "failed by the input"};
      if (offset_ == p.bytes.size() || size == 0) {
        if (size == 0) return {IoStatus::Ok, 0, false, {}};
        ++next_, offset_ = 0;
        continue;
      }
      size_t n = std::min(byteByByte_ ? 1 : size, p.bytes.size() - offset_);
      bool eos = false;
      // A bus that marks ends also stops a read at the termination character (GPIB EOS).
      if (marksEnd_ && termChar_ >= 0) {
        const void* hit = std::memchr(p.bytes.data() + offset_, termChar_, n);
        if (hit) {
          n = static_cast<size_t>(static_cast<const char*>(hit) - (p.bytes.data() + offset_)) + 1;
          eos = true;
        }
      }
      std::memcpy(buffer, p.bytes.data() + offset_, n);
      link_->delivered.append(p.bytes, offset_, n);
      offset_ += n;
      bool end = marksEnd_ && (eos || (p.end && offset_ == p.bytes.size()));
      if (offset_ == p.bytes.size()) ++next_, offset_ = 0;
      return {IoStatus::Ok, n, end, {}};
    }
    return {IoStatus::TimedOut, 0, false, {}};  // nothing more arrives
  }

  IoResult Write(const uint8_t*, size_t size, Deadline) override {
    IoStatus status = link_->nextWrite;
    link_->nextWrite = IoStatus::Ok;
    if (status == IoStatus::Ok) return {IoStatus::Ok, size, false, {}};
    return {status, 0, false, "write refused by the input"};
  }

  void SetTermChar(int termChar) override { termChar_ = termChar; }

 private:
  const std::vector<Piece>& pieces_;
  const bool marksEnd_;
  const bool byteByByte_;
  Link* link_;
  size_t next_ = 0, offset_ = 0;
  int termChar_ = -1;
};

}  // namespace framing_fuzz
