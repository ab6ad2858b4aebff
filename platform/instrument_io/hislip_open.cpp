// The HiSLIP row of the bus table: "TCPIP[board]::host::hislip<n>[,port]::INSTR", port 4880
// unless given; both channels connect to that port.
#include <algorithm>

#include "instrument_io/address_text.h"
#include "instrument_io/bus_table.h"
#include "instrument_io/hislip_message.h"
#include "instrument_io/hislip_transport.h"

namespace instrument_io {

// Accepts only addresses whose LAN device field starts with "hislip", takes the digits up to any
// comma as the name and an optional port after the comma, and builds a canonical text that names
// the port only when it differs from the default. For example, board 0 with device "hislip2,5025"
// gives "TCPIP0::" plus the host field plus "::hislip2,5025::INSTR", while "hislip0,4880" drops
// the ",4880".
std::optional<Address> ParseHislip(std::string_view text) {
  std::optional<LanInstr> lan = ParseLanInstr(text);
  constexpr std::string_view kKeyword = "hislip";
  if (!lan || !lan->device.starts_with(kKeyword)) return std::nullopt;
  std::string_view device = lan->device;
  size_t comma = device.find(',');
  std::string_view name = device.substr(0, comma);
  if (!Number(name.substr(kKeyword.size()), 0, 999999)) return std::nullopt;
  std::optional<int> port = hislip::kDefaultPort;
  // A port outside 1 to 65535 turns the optional empty, and the next check then rejects the whole
  // address.
  if (comma != std::string_view::npos) port = Number(device.substr(comma + 1), 1, 65535);
  if (!port) return std::nullopt;
  Address a;
  a.bus = Bus::Hislip;
  a.board = lan->board;
  a.host = lan->host;
  a.port = *port;
  a.device = std::string(name);
  a.canonical =
      "TCPIP" + std::to_string(a.board) + "::" + HostField(a.host) + "::" + a.device +
      (a.port == hislip::kDefaultPort ? "" : std::string(",").append(std::to_string(a.port))) +
      "::INSTR";
  return a;
}

// One deadline covers both connections and the session set-up; the asynchronous connection is
// deferred until StartHislip calls the lambda after Initialize. It gets only the time left,
// clamped to at least 1 ms so it is never handed zero or a negative time-out.
std::unique_ptr<Transport> OpenHislip(const Address& address, const OpenOptions& options) {
  Deadline deadline = DeadlineAfter(options.connectTimeoutMs);
  std::unique_ptr<Transport> sync = OpenTcp(address, options);
  auto connectAsync = [&] {
    OpenOptions rest = options;
    rest.connectTimeoutMs = std::max(1, RemainingMs(deadline));
    return OpenTcp(address, rest);
  };
  return StartHislip(std::move(sync), connectAsync, address.device, deadline);
}

}  // namespace instrument_io
