/*
 * Frames one instrument's byte stream into text replies and IEEE 488.2 blocks. Unread input lives
 * in a growable buffer, and ends_ records where the bus marked a message end. Each *Now method
 * takes the mutex, refuses to run once the link is lost, and reads through Fill, which pulls
 * chunks from the transport, and Settle, which drops leftovers of an abandoned block. A read that
 * gives up sets stale_, and sometimes skip_ and dropLf_; the next WriteNow then discards that
 * input before sending. Lose drops the transport and keeps the reason, so later calls fail with
 * it.
 */
#include "instrument_io/connection.h"

#include <algorithm>
#include <cstring>

#include "instrument_io/io_error.h"
#include "trace/trace.h"

namespace instrument_io {
namespace {

// Each Fill asks the transport for up to this much and first makes sure this much room is free.
constexpr size_t kChunk = 64 * 1024;
// A buffer grown past 1 MiB is released once it has been emptied; smaller ones are kept for reuse.
constexpr size_t kKeptBuffer = size_t{1} << 20;

std::string Ms(int ms) { return std::to_string(ms) + " ms"; }

std::string Bytes(size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

std::string Excerpt(const uint8_t* data, size_t size, size_t max) {
  return trace::Escape(data, size, max);
}

// The buffer starts unallocated; the first Fill allocates it.
Connection::Connection(std::string canonical, std::unique_ptr<Transport> transport)
    : canonical_(std::move(canonical)), transport_(std::move(transport)) {}

// Takes the mutex, so it waits for any call in progress to finish.
bool Connection::Lost() const {
  std::lock_guard lock(mutex_);
  return !lost_.empty();
}

// End marks at or before the new head belong to consumed messages and are dropped. For example,
// with ends_ {10} and head 4, Consume(6) moves head to 10 and pops the mark.
void Connection::Consume(size_t n) {
  head_ += n;
  while (!ends_.empty() && ends_.front() <= head_) ends_.pop_front();
  // Once everything has been read, the buffer rewinds to offset 0, so the next fill needs no
  // memmove.
  if (head_ == tail_) {
    head_ = tail_ = 0;
    // A long reply does not keep its memory once it is read.
    if (capacity_ > kKeptBuffer) {
      buf_.reset();
      capacity_ = 0;
    }
  }
}

IoResult Connection::Fill(Deadline deadline, const char* doing) {
  // Room is short but bytes at the front were consumed: move the unread bytes down, and shift the
  // end marks by the same amount so they still point at the same bytes.
  if (capacity_ - tail_ < kChunk && head_ > 0) {
    std::memmove(buf_.get(), buf_.get() + head_, tail_ - head_);
    for (size_t& e : ends_) e -= head_;
    tail_ -= head_;
    head_ = 0;
  }
  if (capacity_ - tail_ < kChunk) {
    // Grows to the larger of one chunk past tail and double the capacity. From empty this gives 64
    // KiB; from 64 KiB full it gives 128 KiB.
    size_t capacity = std::max(tail_ + kChunk, capacity_ * 2);
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    if (tail_ > 0) std::memcpy(grown.get(), buf_.get(), tail_);
    buf_ = std::move(grown);
    capacity_ = capacity;
  }
  IoResult r = transport_->Read(buf_.get() + tail_, kChunk, deadline);
  tail_ += r.count;
  // An empty end of message ends the bytes before it, if any are waiting.
  if (r.end && tail_ > head_ && (ends_.empty() || ends_.back() != tail_)) ends_.push_back(tail_);
  // Lose and Refused both throw, so Fill returns only for Ok and TimedOut results.
  if (r.status == IoStatus::Closed || r.status == IoStatus::Failed)
    Lose(std::string("the connection was lost while ") + doing + ": " + r.detail);
  if (r.status == IoStatus::DeviceError) Refused(doing, r.detail);
  return r;
}

void Connection::Settle() {
  // Drops skip_ bytes as they arrive. With skip_ 100 and 30 bytes available and no end mark, it
  // consumes 30 and leaves skip_ at 70.
  if (skip_ > 0) {
    size_t n = std::min(skip_, Available());
    if (!ends_.empty() && ends_.front() - head_ <= n) {
      // The bus ended the abandoned message: the rest of its block will never come, and
      // what follows is the next reply.
      Consume(ends_.front() - head_);
      skip_ = 0;
      dropLf_ = false;
      return;
    }
    Consume(n);
    skip_ -= n;
  }
  // The line feed after a block is dropped only if it is the next byte. Any other byte clears the
  // flag and is kept as the next reply.
  if (skip_ == 0 && dropLf_ && Available() > 0) {
    if (Data()[0] == '\n') Consume(1);
    dropLf_ = false;
  }
}

void Connection::Refused(const std::string& doing, const std::string& detail) {
  // The rest of the reply, if any comes, is discarded by the next command.
  stale_ = true;
  // Unlike Lose, this leaves the transport and the buffer in place.
  throw IoError(IO_E_BUS, doing + ": " + detail);
}

void Connection::DropInput() {
  // Keeps the buffer's memory and lost_; only the framing state is reset.
  head_ = tail_ = 0;
  ends_.clear();
  skip_ = 0;
  dropLf_ = false;
  stale_ = false;
}

void Connection::DiscardStaleInput(Deadline deadline) {
  // When the transport reports that it performed a device clear, everything buffered is forgotten
  // at once.
  if (transport_->Clear(deadline)) return DropInput();
  // Otherwise it drains: each round drops all available input once any block skip is done, then
  // fills with the current time as deadline. It stops at the first fill that brings no bytes, or
  // after 4096 rounds. A failed link still throws from Fill.
  for (int i = 0; i < 4096; ++i) {
    Settle();
    if (skip_ == 0) {
      Consume(Available());
      dropLf_ = false;
    }
    if (Fill(Clock::now(), "discarding the rest of an abandoned reply").count == 0) break;
  }
  stale_ = false;
}

void Connection::UseTermChar(int termChar) {
  // busTermChar_ starts at -2, so the first call with any other value reaches the transport. Later
  // calls reach it only when the value changes.
  if (termChar != busTermChar_) {
    transport_->SetTermChar(termChar);
    busTermChar_ = termChar;
  }
}

void Connection::Lose(const std::string& why) {
  lost_ = why;
  // Resetting transport_ means every later path must check lost_ first, which ThrowIfLost does
  // under the mutex.
  transport_.reset();  // frees the instrument for a new connection
  head_ = tail_ = 0;
  ends_.clear();
  throw IoError(IO_E_CONNECTION_LOST, why);
}

void Connection::TooLong(const char* what, size_t limit) {
  // What arrived stays until the next command discards it, as after a time-out.
  stale_ = true;
  throw IoError(IO_E_REPLY_TOO_LONG, std::string("the ") + what + " exceeds the limit of " +
                                         Bytes(limit) + " before its end");
}

void Connection::ThrowIfLost() const {
  if (!lost_.empty())
    throw IoError(IO_E_CONNECTION_LOST,
                  "the connection was lost earlier (" + lost_ + "); open the session again");
}

void Connection::WriteNow(std::string_view data, int timeoutMs) {
  std::lock_guard lock(mutex_);
  ThrowIfLost();
  // The stale input is discarded within this call's time-out, before the command is sent.
  Deadline deadline = DeadlineAfter(timeoutMs);
  if (stale_) DiscardStaleInput(deadline);
  IoResult r =
      transport_->Write(reinterpret_cast<const uint8_t*>(data.data()), data.size(), deadline);
  // Only a command that went out voids the replies before it.
  if (r.count > 0 && transport_->CommandVoidsReplies()) DropInput();
  // A partial write shows in the text, such as "3 of 10 bytes sent".
  std::string what = "sending \"" +
                     Excerpt(reinterpret_cast<const uint8_t*>(data.data()), data.size()) + "\" (" +
                     std::to_string(r.count) + " of " + Bytes(data.size()) + " sent)";
  if (r.status == IoStatus::TimedOut)
    throw IoError(IO_E_TIMEOUT, "time-out of " + Ms(timeoutMs) + " while " + what);
  if (r.status == IoStatus::DeviceError) Refused(what, r.detail);
  // A time-out and an instrument refusal keep the link. Any other status that is not Ok closes it.
  if (r.status != IoStatus::Ok) Lose("the connection was lost while " + what + ": " + r.detail);
}

std::vector<uint8_t> Connection::ReadMessage(Deadline deadline, int timeoutMs, int termChar,
                                             size_t limit, const char* what) {
  const bool busEnd = transport_->MarksEnd();
  // Without END on the bus a message always needs a terminator: the line feed unless
  // another byte is chosen.
  const int term = termChar >= 0 && termChar <= 255 ? termChar : busEnd ? -1 : '\n';
  // Bytes already searched for the terminator, so a later fill does not search them again. It
  // resets whenever Settle moved head.
  size_t scanned = 0;
  for (;;) {
    size_t before = head_;
    Settle();
    if (head_ != before) scanned = 0;
    size_t avail = Available();
    // A message stops at the first END mark if that mark comes before the last byte available.
    size_t endAt = ends_.empty() ? avail : std::min(avail, ends_.front() - head_);
    const uint8_t* d = Data();
    const void* hit =
        term >= 0 && endAt > scanned ? std::memchr(d + scanned, term, endAt - scanned) : nullptr;
    // The message is complete when the terminator was found or an END mark is pending.
    if (hit || endAt < avail || !ends_.empty()) {
      size_t length, consume;
      bool lineFeed;
      if (hit) {
        length = static_cast<size_t>(static_cast<const uint8_t*>(hit) - d);
        consume = length + 1;
        lineFeed = term == '\n';
      } else {
        // At an END the trailing line feed, if present, is stripped but counted as consumed.
        length = consume = endAt;
        lineFeed = length > 0 && d[length - 1] == '\n';
        if (lineFeed) --length;
      }
      // The same limit as while the message was still arriving, however it was split.
      if (length > limit) TooLong(what, limit);
      // A CR is stripped only before a line-feed ending, so "AB\r\n" yields "AB".
      if (lineFeed && length > 0 && d[length - 1] == '\r') --length;
      std::vector<uint8_t> message(d, d + length);
      Consume(consume);
      return message;
    }
    scanned = avail;
    // The limit applies to everything still unterminated before each further fill.
    if (avail > limit) TooLong(what, limit);
    IoResult r =
        Fill(deadline,
             (std::string("receiving a ") + what + " (" + Bytes(avail) + " received)").c_str());
    if (r.status == IoStatus::TimedOut) {
      // What arrived stays, so that a second read can finish the reply; a new command
      // discards it.
      stale_ = true;
      throw IoError(
          IO_E_TIMEOUT,
          std::string("no complete ") + what + " within " + Ms(timeoutMs) + " (" +
              Bytes(Available()) + " received" +
              (Available() ? ": \"" + Excerpt(Data(), Available()) + "\"" : std::string()) + ")");
    }
  }
}

std::string Connection::ReadTextNow(int timeoutMs, int termChar, size_t limit) {
  std::lock_guard lock(mutex_);
  ThrowIfLost();
  UseTermChar(termChar);
  std::vector<uint8_t> m =
      ReadMessage(DeadlineAfter(timeoutMs), timeoutMs, termChar, limit, "reply");
  return std::string(m.begin(), m.end());
}

std::vector<uint8_t> Connection::ReadBlock(int timeoutMs, int termChar, size_t limit) {
  // Sizes the vector to the announced length and hands out its storage.
  struct VectorSink : BlockSink {
    uint8_t* Allocate(size_t length) override {
      bytes.resize(length);
      return bytes.data();
    }
    std::vector<uint8_t> bytes;
  } sink;
  // Goes through the traced public overload, so the block appears in the trace.
  ReadBlock(timeoutMs, termChar, limit, sink);
  return std::move(sink.bytes);
}

size_t Connection::ReadBlockNow(int timeoutMs, int termChar, size_t limit, BlockSink& sink) {
  std::lock_guard lock(mutex_);
  ThrowIfLost();
  UseTermChar(termChar);
  Deadline deadline = DeadlineAfter(timeoutMs);
  // Fills until n bytes are available. One deadline covers the whole block, and Settle runs after
  // each fill so abandoned bytes never count.
  auto need = [&](size_t n, const char* what) {
    while (Available() < n) {
      IoResult r = Fill(deadline, what);
      if (r.status == IoStatus::TimedOut) {
        stale_ = true;
        throw IoError(IO_E_TIMEOUT, std::string("no complete ") + what + " within " +
                                        Ms(timeoutMs) + " (" + Bytes(Available()) + " received)");
      }
      Settle();
    }
  };
  Settle();
  for (;;) {
    while (Available() > 0 && std::strchr(" \t\r\n", Data()[0]) && Data()[0] != 0) Consume(1);
    if (Available() > 0) break;
    need(1, "block");
  }
  // Not a block: the rest is read as an ordinary reply (up to 4096 bytes) to quote it in the
  // error. If that read fails without losing the link, the quote uses whatever is buffered.
  if (Data()[0] != '#') {
    std::string reply;
    try {
      auto m = ReadMessage(deadline, timeoutMs, termChar, 4096, "reply");
      reply = Excerpt(m.data(), m.size(), 80);
    } catch (const IoError&) {
      if (!lost_.empty()) throw;
      reply = Excerpt(Data(), Available(), 80);
    }
    throw IoError(
        IO_E_BLOCK_FORMAT,
        "expected a binary block (\"#<n><length><bytes>\"), but the reply was \"" + reply + "\"");
  }
  need(2, "block header");
  uint8_t digit = Data()[1];
  if (digit < '0' || digit > '9') {
    stale_ = true;
    throw IoError(IO_E_BLOCK_FORMAT,
                  "malformed block header \"" + Excerpt(Data(), 2) + "\": a digit must follow '#'");
  }
  size_t n = digit - '0';
  // "#0" means an indefinite block, one whose bytes run to the message end. For example, "#0abc\n"
  // yields "abc".
  if (n == 0) {
    Consume(2);
    std::vector<uint8_t> m =
        ReadMessage(deadline, timeoutMs, termChar, limit, "indefinite-length block");
    uint8_t* out = sink.Allocate(m.size());
    if (!m.empty()) std::memcpy(out, m.data(), m.size());
    return m.size();
  }
  // For "#210" followed by 10 bytes, n is 2 and the digits "10" give a length of 10.
  need(2 + n, "block header");
  uint64_t length = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = Data()[2 + i];
    if (c < '0' || c > '9') {
      stale_ = true;
      throw IoError(IO_E_BLOCK_FORMAT, "malformed block header \"" + Excerpt(Data(), 2 + n) +
                                           "\": expected " + std::to_string(n) + " length digits");
    }
    length = length * 10 + (c - '0');
  }
  // The link is closed through Lose, and its message is rethrown as IO_E_BLOCK_TOO_LARGE.
  if (length > limit) {
    std::string header = Excerpt(Data(), 2 + n);
    // The rest of the stream would be the refused bytes; nothing after them can be trusted.
    try {
      Lose("a block of " + Bytes(length) + " (header \"" + header + "\") exceeds the limit of " +
           Bytes(limit) + "; the connection was closed");
    } catch (const IoError& e) {
      throw IoError(IO_E_BLOCK_TOO_LARGE, e.what());
    }
  }
  Consume(2 + n);
  return ReadDefiniteBlock(deadline, timeoutMs, static_cast<size_t>(length), sink);
}

size_t Connection::ReadDefiniteBlock(Deadline deadline, int timeoutMs, size_t length,
                                     BlockSink& sink) {
  uint8_t* out = nullptr;
  try {
    // If the sink cannot take the block, the bytes are marked for Settle to drop as they arrive,
    // together with the line feed that follows them.
    out = sink.Allocate(length);
  } catch (...) {
    skip_ = length;  // the bytes still come; they are no reply
    dropLf_ = true;
    stale_ = true;
    throw;
  }
  size_t got = 0;
  bool endSeen = false;
  auto endedEarly = [&](size_t at) {
    stale_ = true;
    throw IoError(IO_E_BLOCK_FORMAT, "the message ended after " + std::to_string(at) + " of the " +
                                         Bytes(length) + " the block announced");
  };
  // Buffered bytes are copied first. An END mark before the announced length ends the block early:
  // the bytes up to that mark are consumed and IO_E_BLOCK_FORMAT is thrown.
  while (got < length) {
    if (Available() > 0) {
      size_t n = std::min(Available(), length - got);
      if (!ends_.empty() && ends_.front() - head_ <= n) {
        const size_t toEnd = ends_.front() - head_;
        if (got + toEnd < length) {
          // The rest of the message goes with the block, as when it is read straight in.
          Consume(toEnd);
          endedEarly(got + toEnd);
        }
        endSeen = true;
      }
      std::memcpy(out + got, Data(), n);
      Consume(n);
      got += n;
      continue;
    }
    // The rest goes straight from the link into its place.
    IoResult r = transport_->Read(out + got, length - got, deadline);
    got += r.count;
    if (r.end) {
      if (got < length) endedEarly(got);
      endSeen = true;
    }
    if (r.status == IoStatus::TimedOut) {
      // The remaining bytes are left for Settle to skip. A following line feed is expected only if
      // no END was seen yet.
      skip_ = length - got;
      dropLf_ = !endSeen;
      stale_ = true;
      throw IoError(IO_E_TIMEOUT, "time-out of " + Ms(timeoutMs) + " while reading a block of " +
                                      Bytes(length) + ": " + std::to_string(got) + " received");
    }
    if (r.status == IoStatus::DeviceError) {
      skip_ = length - got;
      dropLf_ = !endSeen;
      Refused("reading a block of " + Bytes(length) + " (" + std::to_string(got) + " received)",
              r.detail);
    }
    if (r.status != IoStatus::Ok)
      Lose("the connection was lost inside a block of " + Bytes(length) + " after " +
           std::to_string(got) + " data bytes: " + r.detail);
  }
  // With no END on the last byte, a line feed is still to come. Settle drops it now if it is
  // already buffered; otherwise dropLf_ waits for it.
  if (!endSeen) {
    dropLf_ = true;
    Settle();
  }
  return length;
}

}  // namespace instrument_io
