// Pieces of resource-string parsing that every bus's parser shares.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace instrument_io {

std::string UpperText(std::string_view s);
std::string LowerText(std::string_view s);
bool IEquals(std::string_view a, std::string_view b);
bool IEndsWith(std::string_view s, std::string_view suffix);
std::string_view TrimText(std::string_view s);

// A whole decimal number within [lo, hi]; an empty text is none.
std::optional<int> Number(std::string_view s, int lo, int hi);

// "KEYWORD" followed by an optional board number: the board, or nothing.
std::optional<int> Board(std::string_view head, std::string_view keyword);

// The fields between "::" separators.
std::vector<std::string_view> SplitFields(std::string_view s);

// A host name or IP address without brackets, lower case; nothing when it holds other
// characters.
std::optional<std::string> HostName(std::string_view host);

// How a host is written inside a resource string: IPv6 addresses in brackets.
std::string HostField(const std::string& host);

// "TCPIP[board]::host[::device]::INSTR", the fields of the LAN instrument forms. A device
// field is a name that begins with a letter (inst0, gpib0,5, hislip0,4880); the host may
// be an IPv6 address with or without brackets.
struct LanInstr {
  int board = 0;
  std::string host;
  std::string device;  // empty when none was given
};
std::optional<LanInstr> ParseLanInstr(std::string_view text);

}  // namespace instrument_io
