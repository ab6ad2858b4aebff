/*
 * Runs the standard finders' search to its end and prints one tab-separated line per route. Field
 * turns tabs and line breaks into spaces, so every line keeps exactly three fields.
 */
#include "list.h"

#include <cstdio>
#include <string>
#include <vector>

#include "discovery/finder.h"
#include "discovery/route_list.h"
#include "discovery/search.h"

namespace scpi {
namespace {

// One field of a line: tabs and line breaks would split it.
std::string Field(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

int ListInstruments(long lanTimeoutMs) {
  // A negative value such as -1 selects discovery::kLanTimeoutMs, while 500 searches the LAN for
  // 500 ms.
  int timeout = lanTimeoutMs < 0 ? discovery::kLanTimeoutMs : static_cast<int>(lanTimeoutMs);
  discovery::Search search(discovery::MakeStandardFinders(timeout));
  for (const discovery::Route& r : discovery::SearchToTheEnd(search))
    std::printf("%s\t%s\t%s\n", Field(r.address).c_str(), Field(r.identity).c_str(),
                Field(r.foundAs).c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace scpi
