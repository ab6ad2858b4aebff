// ONC RPC calls over one byte stream (a TCP link), every wait bounded by a deadline. A
// reply's data can be read straight into its final place; replies to calls given up
// earlier are recognised by their transaction id and skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "instrument_io/transport.h"
#include "oncrpc/rpc_message.h"
#include "oncrpc/xdr.h"

namespace instrument_io {

class RpcStream {
 public:
  // Transaction ids start after `firstXid` (random for a real link, so that a new link is
  // not answered by replies meant for an old one).
  RpcStream(std::unique_ptr<Transport> link, uint32_t program, uint32_t version, uint32_t firstXid);
  RpcStream(const RpcStream&) = delete;
  RpcStream& operator=(const RpcStream&) = delete;

  // Sends a call with the arguments `args` holds after the call header that Begin wrote,
  // and reads up to the start of the matching reply's results. The results are then read
  // with ReadWord, ReadBytes and Finish. On failure `detail` says what went wrong.
  oncrpc::XdrWriter Begin(uint32_t procedure);
  IoResult Call(oncrpc::XdrWriter& call, Deadline deadline);
  // The next 4-byte unit of the results.
  IoResult ReadWord(uint32_t* value, Deadline deadline);
  // Exactly `size` bytes of the results into `out`; count says how many arrived.
  IoResult ReadBytes(uint8_t* out, size_t size, Deadline deadline);
  // Skips what is left of the reply.
  IoResult Finish(Deadline deadline);

  // Calls and reads a reply of at most `limit` bytes of results, whole.
  IoResult CallSmall(oncrpc::XdrWriter& call, Deadline deadline, std::vector<uint8_t>* results,
                     size_t limit = 4096);

 private:
  IoResult Raw(uint8_t* out, size_t size, Deadline deadline);
  IoResult Send(const std::vector<uint8_t>& record, Deadline deadline);
  IoResult NextFragment(Deadline deadline);
  IoResult Payload(uint8_t* out, size_t size, Deadline deadline);
  IoResult Malformed(const std::string& what);

  std::unique_ptr<Transport> link_;
  uint32_t program_, version_;
  uint32_t xid_;
  uint32_t current_ = 0;  // xid of the call whose reply is expected
  // Received bytes not yet taken: staging_[head_, tail_).
  std::unique_ptr<uint8_t[]> staging_;
  size_t head_ = 0, tail_ = 0;
  bool inRecord_ = false;  // a reply's bytes are being read
  bool lastFragment_ = false;
  uint32_t fragmentLeft_ = 0;
  bool broken_ = false;  // the stream cannot be trusted any more
};

}  // namespace instrument_io
