/*
 * Parses DNS messages received from the network and builds the queries sent. ParseMessage checks
 * the header counts against fixed limits and the message's size before it allocates anything. It
 * then reads the questions and records in order through Reader, whose every read is bounded by the
 * message size and whose Fail keeps the first reason. Reader::Name decodes compressed names and
 * allows only backward pointers, so decoding ends. BuildQuery and EncodeName write names back in
 * the escaped form Name produces.
 */
#include "discovery/dns_message.h"

namespace discovery::dns {
namespace {

// The id, the flags, then four 16-bit counts.
constexpr size_t kHeaderBytes = 12;
constexpr size_t kMinQuestionBytes = 5;  // the root name, type and class
constexpr size_t kMinRecordBytes = 11;   // the root name, type, class, ttl and length

// Wire integers are big-endian.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size, std::string* why) : p_(data), size_(size), why_(why) {}

  bool Fail(const std::string& what) {
    if (why_) *why_ = what;
    return false;
  }

  // The name at `offset`; *next is the first byte after it where it lies (not where its
  // pointers led). Each pointer must point before the part of the name that holds it, so
  // the walk only goes backwards and ends.
  bool Name(size_t offset, std::string* name, size_t* next) {
    name->clear();
    // limit is where the current stretch of the name begins. wire counts the bytes the name would
    // take uncompressed, including the final zero, across pointers too.
    size_t pos = offset, limit = offset, wire = 0;
    bool jumped = false;
    for (;;) {
      if (pos >= size_) return Fail("a name runs past the end of the message");
      uint8_t len = p_[pos];
      if ((len & 0xC0) == 0xC0) {
        if (pos + 1 >= size_) return Fail("a name pointer runs past the end of the message");
        // The pointer's low 14 bits are an offset: 0xC0 0x0C points to byte 12, which is accepted
        // only when 12 is below limit.
        size_t target = static_cast<size_t>(len & 0x3F) << 8 | p_[pos + 1];
        if (target >= limit) return Fail("a name pointer does not point back");
        // Only the first pointer fixes where the caller resumes, two bytes past it.
        if (!jumped) *next = pos + 2;
        jumped = true;
        pos = limit = target;
        continue;
      }
      // Length bytes starting with the bits 01 or 10 are refused.
      if (len & 0xC0) return Fail("a name holds a label of unknown kind");
      wire += len + 1u;
      if (wire > kMaxNameBytes) return Fail("a name is longer than 255 bytes");
      if (len == 0) break;
      if (pos + 1 + len > size_) return Fail("a label runs past the end of the message");
      if (!name->empty()) name->push_back('.');
      for (size_t i = pos + 1; i < pos + 1 + len; ++i) {
        char c = static_cast<char>(p_[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // The escape keeps a dot inside a label distinct from a separator; EncodeName undoes it.
        if (c == '.' || c == '\\') name->push_back('\\');
        name->push_back(c);
      }
      pos += 1 + len;
    }
    if (!jumped) *next = pos + 1;
    return true;
  }

  bool Question(size_t* pos, Record* q) {
    size_t at = 0;
    if (!Name(*pos, &q->name, &at)) return false;
    if (at + 4 > size_) return Fail("a question runs past the end of the message");
    q->type = U16(p_ + at);
    // The top bit of the class is masked off.
    q->klass = U16(p_ + at + 2) & 0x7FFF;
    *pos = at + 4;
    return true;
  }

  bool Resource(size_t* pos, Record* r) {
    size_t at = 0;
    if (!Name(*pos, &r->name, &at)) return false;
    // The type, the class, a 4-byte ttl and a 2-byte data length.
    if (at + 10 > size_) return Fail("a record runs past the end of the message");
    r->type = U16(p_ + at);
    r->klass = U16(p_ + at + 2) & 0x7FFF;
    r->ttl = U32(p_ + at + 4);
    size_t length = U16(p_ + at + 8);
    size_t begin = at + 10, end = begin + length;
    if (end > size_) return Fail("a record's data runs past the end of the message");
    *pos = end;
    switch (r->type) {
      case kTypeA:
        if (length != 4) return Fail("an address record is not 4 bytes long");
        for (size_t i = 0; i < 4; ++i) r->ipv4[i] = p_[begin + i];
        return true;
      case kTypePtr:
        return Within(begin, end, &r->target);
      case kTypeSrv:
        // Priority, weight and port take 6 bytes, and the target needs at least its zero byte.
        if (length < 7) return Fail("a service record is too short");
        r->port = U16(p_ + begin + 4);
        return Within(begin + 6, end, &r->target);
      case kTypeTxt:
        // Each string is a length byte and that many raw bytes, kept without case folding; empty
        // data gives no strings.
        for (size_t i = begin; i < end;) {
          size_t n = p_[i];
          if (i + 1 + n > end) return Fail("a text string runs past its record");
          if (r->strings.size() == kMaxTextStrings)
            return Fail("a text record holds too many strings");
          r->strings.emplace_back(reinterpret_cast<const char*>(p_ + i + 1), n);
          i += 1 + n;
        }
        return true;
      default:
        return true;
    }
  }

 private:
  // A name that must lie inside a record's data (its pointers may lead anywhere before).
  bool Within(size_t begin, size_t end, std::string* name) {
    size_t next = 0;
    if (!Name(begin, name, &next)) return false;
    if (next > end) return Fail("a name runs past its record");
    return true;
  }

  const uint8_t* p_;
  size_t size_;
  std::string* why_;
};

void PutU16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

}  // namespace

std::optional<Message> ParseMessage(const uint8_t* data, size_t size, std::string* why) {
  Reader in(data, size, why);
  if (size > kMaxMessageBytes) {
    in.Fail("the message is longer than " + std::to_string(kMaxMessageBytes) + " bytes");
    return std::nullopt;
  }
  if (size < kHeaderBytes) {
    in.Fail("the message is shorter than its header");
    return std::nullopt;
  }
  Message m;
  m.id = U16(data);
  m.flags = U16(data + 2);
  size_t questions = U16(data + 4);
  // Summed in size_t, so three counts near 65535 cannot wrap.
  size_t records = size_t{U16(data + 6)} + U16(data + 8) + U16(data + 10);
  if (questions + records > kMaxRecords) {
    in.Fail("the message counts more than " + std::to_string(kMaxRecords) + " entries");
    return std::nullopt;
  }
  // Each entry needs a minimum number of bytes. For example, 2 questions and 3 records need
  // 2×5+3×11=43 bytes after the header, so a 50-byte message (38 left) is refused before resize.
  // With at most 256 entries the product cannot overflow.
  if (questions * kMinQuestionBytes + records * kMinRecordBytes > size - kHeaderBytes) {
    in.Fail("the message counts more entries than its bytes can hold");
    return std::nullopt;
  }
  size_t pos = kHeaderBytes;
  m.questions.resize(questions);
  for (Record& q : m.questions)
    if (!in.Question(&pos, &q)) return std::nullopt;
  m.records.resize(records);
  for (Record& r : m.records)
    if (!in.Resource(&pos, &r)) return std::nullopt;
  return m;
}

std::vector<uint8_t> BuildQuery(uint16_t id,
                                const std::vector<std::pair<std::string, uint16_t>>& questions) {
  std::vector<uint8_t> out;
  PutU16(&out, id);
  // Flags 0 mark a standard query; the three record counts that follow are 0.
  PutU16(&out, 0);
  PutU16(&out, static_cast<uint16_t>(questions.size()));
  for (int i = 0; i < 3; ++i) PutU16(&out, 0);
  for (const auto& [name, type] : questions) {
    std::string wire = EncodeName(name);
    out.insert(out.end(), wire.begin(), wire.end());
    PutU16(&out, type);
    // Class 1 is IN.
    PutU16(&out, 1);
  }
  return out;
}

std::string EncodeName(const std::string& name) {
  std::string out;
  std::string label;
  // Starts at 1 for the final zero byte. An empty label, as from "a..b" or a leading dot, is
  // dropped. A label that would pass 255 bytes is left out whole. "a\.b.local" becomes 3 "a.b" 5
  // "local" 0.
  size_t wire = 1;
  auto flush = [&] {
    if (label.size() > 63) label.resize(63);
    if (!label.empty() && wire + label.size() + 1 <= kMaxNameBytes) {
      wire += label.size() + 1;
      out += static_cast<char>(label.size());
      out += label;
    }
    label.clear();
  };
  for (size_t i = 0; i < name.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as a plain character.
    if (name[i] == '\\' && i + 1 < name.size()) {
      label.push_back(name[++i]);
    } else if (name[i] == '.') {
      flush();
    } else {
      label.push_back(name[i]);
    }
  }
  flush();
  out += '\0';
  return out;
}

std::string FormatIpv4(const std::array<uint8_t, 4>& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

}  // namespace discovery::dns
