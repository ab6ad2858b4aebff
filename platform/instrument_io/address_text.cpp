/*
 * Provides case-insensitive keyword tests, bounded decimal fields, "::" splitting and host checks
 * for the resource-string parsers, plus the parser of the LAN instrument forms built from them.
 * Comparisons work on upper-cased copies. Hosts and device names come back lower-cased, so
 * differently cased spellings give the same canonical text.
 */
#include "instrument_io/address_text.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>

namespace instrument_io {

std::string UpperText(std::string_view s) {
  std::string r(s);
  // Characters go through unsigned char, so bytes above 127 are not passed to toupper as negative
  // values.
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string LowerText(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool IEquals(std::string_view a, std::string_view b) { return UpperText(a) == UpperText(b); }

bool IEndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && IEquals(s.substr(s.size() - suffix.size()), suffix);
}

std::string_view TrimText(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<int> Number(std::string_view s, int lo, int hi) {
  // Nine digits keep the value below a billion, within int. from_chars accepts no '+' or spaces,
  // trailing text fails the end check, and leading zeros pass, so "007" is 7.
  if (s.empty() || s.size() > 9) return std::nullopt;
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return std::nullopt;
  return v;
}

std::optional<int> Board(std::string_view head, std::string_view keyword) {
  if (head.size() < keyword.size() || !IEquals(head.substr(0, keyword.size()), keyword))
    return std::nullopt;
  std::string_view rest = head.substr(keyword.size());
  // A bare keyword means board 0; "GPIB12" gives 12, and "GPIBX" gives nothing.
  if (rest.empty()) return 0;
  return Number(rest, 0, 999);
}

// Empty fields are kept: "a::::b" gives a, an empty field and b, and an empty text gives one empty
// field.
std::vector<std::string_view> SplitFields(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find("::");
    if (at == std::string_view::npos) {
      parts.push_back(s);
      return parts;
    }
    parts.push_back(s.substr(0, at));
    s.remove_prefix(at + 2);
  }
}

std::optional<std::string> HostName(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '.' || c == '-' || c == ':' || c == '_' || c == '%'))
      return std::nullopt;
  }
  // With a colon it can only be an IPv6 address (and its zone).
  if (host.find(':') != std::string_view::npos) {
    // The zone after '%' is cut off for the check only; the returned host keeps it.
    std::string literal(host.substr(0, host.find('%')));
    in6_addr a;
    if (inet_pton(AF_INET6, literal.c_str(), &a) != 1) return std::nullopt;
  }
  return LowerText(host);
}

std::string HostField(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

namespace {

bool DeviceName(std::string_view s) {
  if (s.empty() || s.size() > 255 || !std::isalpha(static_cast<unsigned char>(s.front())))
    return false;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == ',' || c == '_')) return false;
  }
  return true;
}

// Whether the text could be the last group of an IPv6 address.
bool HexGroup(std::string_view s) {
  if (s.empty() || s.size() > 4) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::optional<LanInstr> ParseLanInstr(std::string_view text) {
  size_t first = text.find("::");
  if (first == std::string_view::npos) return std::nullopt;
  auto board = Board(text.substr(0, first), "TCPIP");
  constexpr std::string_view kInstr = "::INSTR";
  // The length check keeps the host part from overlapping the suffix, so "TCPIP::INSTR" is
  // refused.
  if (!board || !IEndsWith(text, kInstr) || text.size() < first + 2 + kInstr.size())
    return std::nullopt;
  std::string_view rest = text.substr(first + 2, text.size() - kInstr.size() - first - 2);
  std::string_view host = rest, device;
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      // After a bracketed host, only "::" and a device name may follow.
      if (after.size() < 3 || after.substr(0, 2) != "::") return std::nullopt;
      device = after.substr(2);
      if (!DeviceName(device)) return std::nullopt;
    }
  } else if (size_t at = rest.rfind("::"); at != std::string_view::npos) {
    std::string_view head = rest.substr(0, at), tail = rest.substr(at + 2);
    // "fe80::1::inst0" names a device; in "fe80::abc" the "abc" is part of the address.
    bool plainHead = head.find(':') == std::string_view::npos;
    // The tail is a device only if it is a valid device name and either the head has no colon or
    // the tail cannot be an IPv6 group. So "2001:db8::abc" stays one host, while "fe80::1::inst0"
    // splits.
    if (DeviceName(tail) && (plainHead || !HexGroup(tail))) {
      host = head;
      device = tail;
    }
  }
  auto name = HostName(host);
  if (!name) return std::nullopt;
  return LanInstr{*board, *name, LowerText(device)};
}

}  // namespace instrument_io
