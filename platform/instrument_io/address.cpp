// The parsers of the bus table's rows, and the one entry point that tries them in turn.
#include "instrument_io/address.h"

#include "instrument_io/address_text.h"
#include "instrument_io/bus_table.h"

namespace instrument_io {

// Reads the board from before the first "::", then the SOCKET suffix, then the port after the last
// remaining "::". So "tcpip::[fe80::1]::5025::socket" gives canonical
// "TCPIP0::[fe80::1]::5025::SOCKET", with the board written out and the host lower-cased.
std::optional<Address> ParseTcpSocket(std::string_view text) {
  size_t first = text.find("::");
  if (first == std::string_view::npos) return std::nullopt;
  auto board = Board(text.substr(0, first), "TCPIP");
  if (!board) return std::nullopt;
  std::string_view rest = text.substr(first + 2);
  // The last two fields are the port and SOCKET; everything before them is the host, so an
  // IPv6 address may keep its own "::".
  constexpr std::string_view kSocket = "::SOCKET";
  if (!IEndsWith(rest, kSocket)) return std::nullopt;
  rest.remove_suffix(kSocket.size());
  size_t portAt = rest.rfind("::");
  if (portAt == std::string_view::npos) return std::nullopt;
  auto port = Number(rest.substr(portAt + 2), 1, 65535);
  auto host = HostName(rest.substr(0, portAt));
  if (!port || !host) return std::nullopt;
  Address a;
  a.bus = Bus::Tcp;
  a.board = *board;
  a.host = *host;
  a.port = *port;
  a.canonical = "TCPIP" + std::to_string(a.board) + "::" + HostField(a.host) +
                "::" + std::to_string(a.port) + "::SOCKET";
  return a;
}

// Numbered ports become device paths, so "ASRL3" and "ASRL/dev/ttyS2::INSTR" share the canonical
// key "ASRL/dev/ttyS2::INSTR". A path is kept as typed and may not contain "::".
std::optional<Address> ParseSerial(std::string_view text) {
  if (text.size() < 4 || !IEquals(text.substr(0, 4), "ASRL")) return std::nullopt;
  std::string_view rest = text.substr(4);
  constexpr std::string_view kInstr = "::INSTR";
  if (IEndsWith(rest, kInstr)) rest.remove_suffix(kInstr.size());
  Address a;
  a.bus = Bus::Serial;
  if (!rest.empty() && rest.front() == '/') {
    if (rest.size() < 2 || rest.find("::") != std::string_view::npos) return std::nullopt;
    a.device = std::string(rest);
  } else {
    auto n = Number(rest, 1, 256);
    if (!n) return std::nullopt;
    a.board = *n;
    a.device = "/dev/ttyS" + std::to_string(*n - 1);
  }
  a.canonical = "ASRL" + a.device + "::INSTR";
  return a;
}

std::optional<Address> ParseGpib(std::string_view text) {
  std::vector<std::string_view> parts = SplitFields(text);
  // A trailing INSTR is dropped first, so "GPIB0::INSTR" is left with one field and is rejected,
  // while "gpib::7" becomes "GPIB0::7::INSTR".
  if (parts.size() > 1 && IEquals(parts.back(), "INSTR")) parts.pop_back();
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  auto board = Board(parts[0], "GPIB");
  auto primary = Number(parts[1], 0, 30);
  if (!board || !primary) return std::nullopt;
  Address a;
  a.bus = Bus::Gpib;
  a.board = *board;
  a.primary = *primary;
  if (parts.size() == 3) {
    auto secondary = Number(parts[2], 0, 30);
    if (!secondary) return std::nullopt;
    a.secondary = *secondary;
  }
  a.canonical = "GPIB" + std::to_string(a.board) + "::" + std::to_string(a.primary) +
                (a.secondary >= 0 ? "::" + std::to_string(a.secondary) : std::string()) + "::INSTR";
  return a;
}

// Surrounding whitespace is ignored, and the first row of Buses() whose parser accepts the text
// wins, so the table's order decides between overlapping forms.
std::optional<Address> ParseAddress(std::string_view text) {
  text = TrimText(text);
  for (const BusEntry& e : Buses())
    if (auto a = e.parse(text)) return a;
  return std::nullopt;
}

// Joins each row's forms with ", " and ends with the alias form, so the message reads as one list.
std::string ExpectedAddressForms() {
  std::string forms;
  for (const BusEntry& e : Buses()) forms += std::string(e.forms) + ", ";
  return forms +
         "or an alias defined under HKEY_CURRENT_USER\\Software\\Quorell\\InstrumentIO\\Aliases";
}

}  // namespace instrument_io
