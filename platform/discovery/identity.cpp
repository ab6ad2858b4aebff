/*
 * Turns the comma-separated answer to "*idn?" into four trimmed fields, checks its model against a
 * list of accepted ones, and formats an identity or a model list for display. The functions keep
 * no state and share only the local trimming and upper-casing helpers.
 */
#include "discovery/identity.h"

#include <cctype>
#include <string_view>

namespace discovery {
namespace {

std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Splits at the first three commas only; with fewer commas the missing fields stay empty. Example:
// " QUORELL, 7613B ,SIM0001, 1.0,b" gives maker "QUORELL", model "7613B", serial "SIM0001" and
// firmware "1.0,b". An empty answer gives four empty fields.
Identity ParseIdentity(const std::string& answer) {
  std::vector<std::string> fields;
  std::string_view rest = answer;
  while (fields.size() < 4) {
    size_t comma = rest.find(',');
    // The firmware field takes the rest, commas and all.
    if (comma == std::string_view::npos || fields.size() == 3) {
      fields.push_back(Trim(rest));
      break;
    }
    fields.push_back(Trim(rest.substr(0, comma)));
    rest.remove_prefix(comma + 1);
  }
  fields.resize(4);
  return {fields[0], fields[1], fields[2], fields[3]};
}

bool IsSupported(const Identity& identity, const std::vector<std::string>& models) {
  if (identity.model.empty()) return false;
  if (models.empty()) return true;
  std::string model = Upper(identity.model);
  // List entries are trimmed and upper-cased here, but the identity's model is only upper-cased,
  // because ParseIdentity has already trimmed it.
  for (const std::string& m : models)
    if (Upper(Trim(m)) == model) return true;
  return false;
}

std::string Describe(const Identity& identity) {
  std::string text = identity.maker;
  if (!identity.model.empty()) text += (text.empty() ? "" : " ") + identity.model;
  std::string details;
  if (!identity.serial.empty()) details = "serial number " + identity.serial;
  if (!identity.firmware.empty())
    details += (details.empty() ? "" : ", ") + std::string("firmware ") + identity.firmware;
  if (!details.empty()) text += " (" + details + ")";
  return text;
}

std::string JoinModels(const std::vector<std::string>& models) {
  std::string text;
  for (const std::string& m : models) text += (text.empty() ? "" : ", ") + m;
  return text;
}

}  // namespace discovery
