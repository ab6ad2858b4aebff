// Multicast DNS replies written byte by byte, as a responder would send them (and as a
// hostile one might): for the fuzz seeds, the tests and the hostile responder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dns_build {

// A name on the wire, uncompressed: "sim._hislip._tcp.local".
std::string Name(const std::string& dotted);
// A record: owner name (wire form), type, data; class IN with the cache-flush bit.
std::string Record(const std::string& name, uint16_t type, const std::string& data,
                   uint32_t ttl = 120);
std::string Ptr(const std::string& name, const std::string& target);
std::string Srv(const std::string& name, const std::string& host, uint16_t port);
std::string A(const std::string& name, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
std::string Txt(const std::string& name, const std::vector<std::string>& strings);
// A response (flags 0x8400) whose answers are `records`; counts as given when set.
std::string Response(const std::vector<std::string>& records, uint16_t id = 0);
// The header alone: id, flags and the four counts.
std::string Header(uint16_t id, uint16_t flags, uint16_t questions, uint16_t answers,
                   uint16_t authority, uint16_t additional);
// What an instrument announcing one service answers: pointer, service, text and address.
std::string Announcement(const std::string& instance, const std::string& service,
                         const std::string& host, uint16_t port, const uint8_t (&ip)[4]);

}  // namespace dns_build
