// Fuzzes the parser of I/O addresses (typed by users, kept in settings and aliases). An
// accepted address must have its fields within their ranges, and its canonical spelling
// must parse back to the same instrument.
#include <string>

#include "fuzz_support.h"
#include "instrument_io/address.h"
#include "targets.h"

namespace {

using instrument_io::Address;
using instrument_io::Bus;
using instrument_io::ParseAddress;

// What names the instrument; a serial port is its device (ASRL<n> only spells one).
std::string Fields(const Address& a) {
  if (a.bus == Bus::Serial) return "serial|" + a.device + "|" + a.canonical;
  return std::to_string(static_cast<int>(a.bus)) + "|" + std::to_string(a.board) + "|" + a.host +
         "|" + std::to_string(a.port) + "|" + a.device + "|" + std::to_string(a.primary) + "|" +
         std::to_string(a.secondary) + "|" + a.canonical;
}

int FuzzAddress(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<Address> a = ParseAddress(text);
  if (!a) return 0;
  const std::string what = fuzzing::Quoted(text) + " gave " + Fields(*a);
  switch (a->bus) {
    case Bus::Tcp:
      FUZZ_CHECK(
          a->port >= 1 && a->port <= 65535 && !a->host.empty() && a->board >= 0 && a->board <= 999,
          what);
      break;
    case Bus::Serial:
      FUZZ_CHECK(
          a->device.size() >= 2 && a->device[0] == '/' && a->device.find("::") == std::string::npos,
          what);
      break;
    case Bus::Hislip:
      FUZZ_CHECK(a->port >= 1 && a->port <= 65535 && !a->host.empty() &&
                     a->device.starts_with("hislip") && a->board >= 0 && a->board <= 999,
                 what);
      break;
    case Bus::Vxi11:
      FUZZ_CHECK(!a->host.empty() && !a->device.empty() &&
                     a->device.find("::") == std::string::npos && a->board >= 0 && a->board <= 999,
                 what);
      break;
    case Bus::Gpib:
      FUZZ_CHECK(a->primary >= 0 && a->primary <= 30 && a->secondary >= -1 && a->secondary <= 30 &&
                     a->board >= 0 && a->board <= 999,
                 what);
      break;
  }
  std::optional<Address> again = ParseAddress(a->canonical);
  FUZZ_CHECK(again.has_value(), what + ": its canonical form does not parse");
  if (again)
    FUZZ_CHECK(Fields(*again) == Fields(*a), what + ", its canonical form " + Fields(*again));
  return 0;
}

}  // namespace

int FuzzAddressParser(const uint8_t* data, size_t size) { return FuzzAddress(data, size); }
FUZZ_TARGET(FuzzAddressParser)
