// DNS messages as multicast DNS carries them (RFC 1035, 6762, 6763): what a reply from the
// network says, read as hostile input, and the queries we send.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace discovery::dns {

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypePtr = 12;
inline constexpr uint16_t kTypeTxt = 16;
inline constexpr uint16_t kTypeSrv = 33;
inline constexpr uint16_t kTypeAny = 255;

// What one message may hold; anything more is refused, not cut.
inline constexpr size_t kMaxMessageBytes = 9000;  // an mDNS message on a jumbo frame
inline constexpr size_t kMaxNameBytes = 255;      // on the wire, as RFC 1035 bounds it
inline constexpr size_t kMaxRecords = 256;        // questions and records together
inline constexpr size_t kMaxTextStrings = 64;     // strings of one TXT record

// A name is kept as its labels joined by dots, ASCII letters folded to lower case (names
// compare without case), a dot or backslash inside a label escaped with a backslash.
struct Record {
  std::string name;
  uint16_t type = 0;
  uint16_t klass = 0;  // without the cache-flush bit
  uint32_t ttl = 0;
  std::string target;                // PTR: the name pointed at; SRV: the host
  uint16_t port = 0;                 // SRV
  std::array<uint8_t, 4> ipv4{};     // A
  std::vector<std::string> strings;  // TXT
};

struct Message {
  uint16_t id = 0;
  uint16_t flags = 0;
  bool IsResponse() const { return (flags & 0x8000) != 0; }
  std::vector<Record> questions;  // name, type and class only
  std::vector<Record> records;    // answers, authority and additional records alike
};

// Reads a whole message. Every length and count is checked against the bytes; a name
// compression pointer must point before the name that uses it, so that no name loops.
// Records of other types are kept with their name and type alone. Nothing on failure, with
// the reason in *why.
std::optional<Message> ParseMessage(const uint8_t* data, size_t size, std::string* why);

// A query with the given questions (name as kept above, type), class IN.
std::vector<uint8_t> BuildQuery(uint16_t id,
                                const std::vector<std::pair<std::string, uint16_t>>& questions);

// A name as kept (escaped labels joined by dots) on the wire, uncompressed; labels longer
// than 63 bytes are cut there, and a name that would pass 255 bytes is cut to fit.
std::string EncodeName(const std::string& name);

// "10.1.2.3".
std::string FormatIpv4(const std::array<uint8_t, 4>& address);

}  // namespace discovery::dns
