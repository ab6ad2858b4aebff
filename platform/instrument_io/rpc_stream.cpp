/*
 * Carries ONC RPC calls and replies over a byte-stream transport using record marking. Begin
 * reserves the record mark and assigns a new transaction id, and Call fills in the mark, sends the
 * record, then reads reply headers, skipping whole replies that carry other ids. Reply bytes come
 * through Raw, which uses a staging buffer or reads directly; Payload steps over fragment headers;
 * and Finish discards what is left of a record. Any partial read or write that leaves the stream
 * position unknown sets broken_, and every later Call then fails. A time-out with nothing taken
 * leaves the stream usable.
 */
#include "instrument_io/rpc_stream.h"

#include <algorithm>
#include <cstring>

#include "oncrpc/record.h"

namespace instrument_io {
namespace {

// Small reads are served from this buffer, which Raw refills with one read of up to 64 KiB; head_
// to tail_ holds the unread bytes.
constexpr size_t kStaging = 64 * 1024;
// Reads this large go straight into their place, not through the staging buffer.
constexpr size_t kDirect = 16 * 1024;
// Stale replies skipped while looking for the one expected.
constexpr int kMaxStale = 64;

}  // namespace

// The staging buffer is left uninitialized because only bytes below tail_ are ever read. Begin
// pre-increments xid_, so the first call uses firstXid + 1.
RpcStream::RpcStream(std::unique_ptr<Transport> link, uint32_t program, uint32_t version,
                     uint32_t firstXid)
    : link_(std::move(link)),
      program_(program),
      version_(version),
      xid_(firstXid),
      staging_(std::make_unique_for_overwrite<uint8_t[]>(kStaging)) {}

// The position inside the reply is unknown after this, so the stream is marked broken.
IoResult RpcStream::Malformed(const std::string& what) {
  broken_ = true;
  return {IoStatus::Failed, 0, false, "the instrument sent a malformed RPC reply (" + what + ")"};
}

// Buffered bytes are taken first, so whenever the loop runs the staging buffer is empty. For
// example, a 20000-byte request with 100 bytes buffered reads the remaining 19900 bytes directly
// because they are at least 16 KiB, while a 100-byte request with nothing buffered reads up to 64
// KiB into staging and keeps the surplus.
IoResult RpcStream::Raw(uint8_t* out, size_t size, Deadline deadline) {
  size_t got = std::min(size, tail_ - head_);
  std::memcpy(out, staging_.get() + head_, got);
  head_ += got;
  while (got < size) {
    const bool direct = size - got >= kDirect;
    IoResult r = direct ? link_->Read(out + got, size - got, deadline)
                        : link_->Read(staging_.get(), kStaging, deadline);
    if (direct) {
      got += r.count;
    } else {
      head_ = 0;
      tail_ = r.count;
      size_t take = std::min(size - got, tail_);
      std::memcpy(out + got, staging_.get(), take);
      head_ = take;
      got += take;
    }
    // On failure, count reports all bytes taken so far. A time-out keeps the stream usable for the
    // caller to decide; any other failure breaks it.
    if (r.status != IoStatus::Ok) {
      if (r.status != IoStatus::TimedOut) broken_ = true;
      r.count = got;
      return r;
    }
  }
  return {IoStatus::Ok, got, false, {}};
}

IoResult RpcStream::NextFragment(Deadline deadline) {
  uint8_t h[4];
  IoResult r = Raw(h, 4, deadline);
  if (r.status != IoStatus::Ok) {
    // Once some of the four mark bytes are consumed they are lost, so the next header cannot be
    // found.
    if (r.count > 0) broken_ = true;  // a header cut in two cannot be resumed
    r.count = 0;
    return r;
  }
  oncrpc::FragmentHeader f = oncrpc::ParseFragmentHeader(h);
  fragmentLeft_ = f.length;
  lastFragment_ = f.last;
  return {};
}

// Reads across fragment boundaries. For example, 12 bytes requested with 8 left in the fragment
// read those 8, then the next fragment header, then 4 more. A finished last fragment means the
// record is shorter than expected.
IoResult RpcStream::Payload(uint8_t* out, size_t size, Deadline deadline) {
  size_t got = 0;
  while (got < size) {
    if (fragmentLeft_ == 0) {
      if (lastFragment_) return Malformed("the reply ended early");
      if (IoResult r = NextFragment(deadline); r.status != IoStatus::Ok) {
        r.count = got;
        return r;
      }
      continue;
    }
    size_t n = std::min<size_t>(size - got, fragmentLeft_);
    IoResult r = Raw(out + got, n, deadline);
    got += r.count;
    // Only bytes actually taken are subtracted, so a timed-out read resumes at the right place.
    fragmentLeft_ -= static_cast<uint32_t>(r.count);
    if (r.status != IoStatus::Ok) {
      r.count = got;
      return r;
    }
  }
  return {IoStatus::Ok, got, false, {}};
}

IoResult RpcStream::ReadWord(uint32_t* value, Deadline deadline) {
  uint8_t b[4];
  IoResult r = Payload(b, 4, deadline);
  if (r.status == IoStatus::Ok) {
    oncrpc::XdrReader x(b, 4);
    *value = x.U32();
  } else if (r.count > 0) {
    broken_ = true;
  }
  return r;
}

IoResult RpcStream::ReadBytes(uint8_t* out, size_t size, Deadline deadline) {
  return Payload(out, size, deadline);
}

// Discards the rest of the current record in pieces of up to 4 KiB, reading further fragment
// headers until the last one is drained. It does nothing when no record is open, and a time-out
// keeps the state so that a later call continues.
IoResult RpcStream::Finish(Deadline deadline) {
  uint8_t sink[4096];
  while (inRecord_) {
    if (fragmentLeft_ > 0) {
      IoResult r = Raw(sink, std::min<size_t>(fragmentLeft_, sizeof sink), deadline);
      fragmentLeft_ -= static_cast<uint32_t>(r.count);
      if (r.status != IoStatus::Ok) return r;
    } else if (lastFragment_) {
      inRecord_ = false;
    } else if (IoResult r = NextFragment(deadline); r.status != IoStatus::Ok) {
      return r;
    }
  }
  return {};
}

IoResult RpcStream::Send(const std::vector<uint8_t>& record, Deadline deadline) {
  IoResult r = link_->Write(record.data(), record.size(), deadline);
  // Part of a call went out: the rest of the stream would be read as garbage.
  if (r.status != IoStatus::Ok && (r.count > 0 || r.status != IoStatus::TimedOut)) broken_ = true;
  return r;
}

// The first word is a placeholder that Call overwrites with the record mark. current_ is the id
// that replies are matched against.
oncrpc::XdrWriter RpcStream::Begin(uint32_t procedure) {
  oncrpc::XdrWriter w;
  w.U32(0);  // room for the record mark
  current_ = ++xid_;
  oncrpc::WriteCall(w, {current_, program_, version_, procedure});
  return w;
}

IoResult RpcStream::Call(oncrpc::XdrWriter& call, Deadline deadline) {
  if (broken_)
    return {IoStatus::Failed, 0, false, "the RPC stream was left in an unknown state earlier"};
  // The rest of a reply given up earlier comes first.
  if (IoResult r = Finish(deadline); r.status != IoStatus::Ok) return r;
  std::vector<uint8_t>& record = call.bytes();
  // The length excludes the 4-byte mark itself, and the record goes as one final fragment: a
  // 40-byte record is marked with length 36.
  oncrpc::PutFragmentHeader(record.data(), static_cast<uint32_t>(record.size() - 4), true);
  if (IoResult r = Send(record, deadline); r.status != IoStatus::Ok) return r;
  // Reads at most 65 reply headers (stale 0 to 64); if none carries current_, the stream is
  // treated as malformed.
  for (int stale = 0; stale <= kMaxStale; ++stale) {
    inRecord_ = true;
    lastFragment_ = false;
    fragmentLeft_ = 0;
    // xid, message type, reply status: 3 words; then the verifier, accept status.
    uint8_t head[12];
    IoResult r = Payload(head, sizeof head, deadline);
    if (r.status != IoStatus::Ok) {
      // Nothing of the reply taken: if it comes later, its transaction id tells it apart.
      if (r.count == 0 && fragmentLeft_ == 0 && !lastFragment_) inRecord_ = false;
      if (r.count > 0) broken_ = true;
      return r;
    }
    oncrpc::XdrReader x(head, sizeof head);
    uint32_t xid = x.U32(), type = x.U32(), status = x.U32();
    if (type != oncrpc::kReply) return Malformed("not a reply");
    // A reply to an earlier, abandoned call is discarded whole before the next header is read.
    if (xid != current_) {
      if (IoResult f = Finish(deadline); f.status != IoStatus::Ok) return f;
      continue;
    }
    oncrpc::ReplyHeader h;
    h.xid = xid;
    std::vector<uint8_t> rest;
    uint32_t w0 = 0, w1 = 0;
    if (status == oncrpc::kAccepted) {
      uint32_t flavour = 0, length = 0;
      if ((r = ReadWord(&flavour, deadline)).status != IoStatus::Ok) return r;
      if ((r = ReadWord(&length, deadline)).status != IoStatus::Ok) return r;
      if (length > 400) return Malformed("verifier too long");
      uint8_t verifier[400];
      // The opaque verifier is padded to a multiple of four bytes: length 5 reads 8. The 400-byte
      // check keeps it inside the stack buffer.
      size_t padded = length + oncrpc::XdrPadding(length);
      if ((r = Payload(verifier, padded, deadline)).status != IoStatus::Ok) return r;
      h.accepted = true;
      if ((r = ReadWord(&h.acceptStatus, deadline)).status != IoStatus::Ok) return r;
      // On success the stream is left at the start of the results, with the record still open; the
      // caller reads them, and the next Call's Finish skips any leftovers.
      if (h.acceptStatus == oncrpc::kSuccess) return {};
      // A program mismatch carries the supported low and high versions.
      if (h.acceptStatus == oncrpc::kProgMismatch) {
        if ((r = ReadWord(&w0, deadline)).status != IoStatus::Ok) return r;
        if ((r = ReadWord(&w1, deadline)).status != IoStatus::Ok) return r;
      }
    } else if (status == oncrpc::kDenied) {
      if ((r = ReadWord(&h.rejectStatus, deadline)).status != IoStatus::Ok) return r;
      if ((r = ReadWord(&w0, deadline)).status != IoStatus::Ok) return r;
      // Reject status 0 carries two more words, giving a low and a high version; the other reject
      // statuses carry one.
      if (h.rejectStatus == 0 && (r = ReadWord(&w1, deadline)).status != IoStatus::Ok) return r;
    } else {
      return Malformed("unknown reply status " + std::to_string(status));
    }
    h.low = w0;
    h.high = w1;
    // The rest of the failed reply is drained first, so the next call starts on a record boundary.
    if (IoResult f = Finish(deadline); f.status != IoStatus::Ok) return f;
    return {IoStatus::Failed, 0, false, oncrpc::DescribeFailure(h)};
  }
  return Malformed("too many replies to other calls");
}

// After a successful Call, collects every remaining result byte of the record into results,
// fragment by fragment, up to limit bytes. It closes the record when done.
IoResult RpcStream::CallSmall(oncrpc::XdrWriter& call, Deadline deadline,
                              std::vector<uint8_t>* results, size_t limit) {
  IoResult r = Call(call, deadline);
  if (r.status != IoStatus::Ok) return r;
  results->clear();
  while (!(fragmentLeft_ == 0 && lastFragment_)) {
    if (fragmentLeft_ == 0) {
      if ((r = NextFragment(deadline)).status != IoStatus::Ok) return r;
      continue;
    }
    // Checked before resizing, so a huge fragment length cannot make the vector grow past limit.
    if (results->size() + fragmentLeft_ > limit) return Malformed("results too long");
    size_t at = results->size();
    results->resize(at + fragmentLeft_);
    if ((r = Payload(results->data() + at, results->size() - at, deadline)).status !=
        IoStatus::Ok) {
      // A failure here breaks the stream even on a time-out, because the results are only partly
      // read.
      broken_ = true;
      return r;
    }
  }
  inRecord_ = false;
  return {};
}

}  // namespace instrument_io
