/*
 * Builds multicast DNS messages byte by byte: names as length-prefixed labels, records with
 * big-endian fields, and responses whose header counts the answers given. Announcement composes
 * the four records an instrument sends for one service, while Header used alone lets a seed state
 * counts that disagree with what follows.
 */
#include "dns_build.h"

namespace dns_build {
namespace {

// Big-endian, as DNS fields are on the wire: 0x1234 gives the bytes 0x12, 0x34.
std::string U16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }
std::string U32(uint32_t v) { return U16(static_cast<uint16_t>(v >> 16)) + U16(v & 0xffff); }

}  // namespace

// Written as given, however long: a hostile reply is built with it too.
std::string Name(const std::string& dotted) {
  std::string out;
  size_t start = 0;
  while (start < dotted.size()) {
    size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    // The length byte is not checked, so a 300-character label is written with length 44.
    out += static_cast<char>(dot - start);
    out += dotted.substr(start, dot - start);
    start = dot + 1;
  }
  // The root label ends every name; an empty input gives the single zero byte.
  return out + '\0';
}

std::string Record(const std::string& name, uint16_t type, const std::string& data, uint32_t ttl) {
  // The data length is cut to 16 bits, so data past 65535 bytes carries a wrapped length.
  return name + U16(type) + U16(0x8001) + U32(ttl) + U16(static_cast<uint16_t>(data.size())) + data;
}

std::string Ptr(const std::string& name, const std::string& target) {
  return Record(Name(name), 12, Name(target));
}

std::string Srv(const std::string& name, const std::string& host, uint16_t port) {
  // SRV data: priority 0 and weight 0, then the port and the target name.
  return Record(Name(name), 33, U16(0) + U16(0) + U16(port) + Name(host));
}

std::string A(const std::string& name, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return Record(
      Name(name), 1,
      {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
}

std::string Txt(const std::string& name, const std::vector<std::string>& strings) {
  std::string data;
  // Each string takes a length byte that wraps past 255 in the same way.
  for (const std::string& s : strings) data += static_cast<char>(s.size()) + s;
  return Record(Name(name), 16, data);
}

std::string Header(uint16_t id, uint16_t flags, uint16_t questions, uint16_t answers,
                   uint16_t authority, uint16_t additional) {
  return U16(id) + U16(flags) + U16(questions) + U16(answers) + U16(authority) + U16(additional);
}

std::string Response(const std::vector<std::string>& records, uint16_t id) {
  std::string out = Header(id, 0x8400, 0, static_cast<uint16_t>(records.size()), 0, 0);
  for (const std::string& r : records) out += r;
  return out;
}

std::string Announcement(const std::string& instance, const std::string& service,
                         const std::string& host, uint16_t port, const uint8_t (&ip)[4]) {
  std::string full = instance + "." + service;
  return Response({Ptr(service, full), Srv(full, host, port), Txt(full, {"txtvers=1"}),
                   A(host, ip[0], ip[1], ip[2], ip[3])});
}

}  // namespace dns_build
