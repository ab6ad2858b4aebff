/*
 * Builds the route list. MergeRoute matches addresses case-insensitively through Lower, records
 * each new way once through HasWay, and places new LAN routes beside their host's through
 * RouteHost. SearchToTheEnd feeds each turn's finds to it until the search ends.
 */
#include "discovery/route_list.h"

#include <algorithm>
#include <cctype>

namespace discovery {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Matches whole entries only: in "VXI-11 broadcast, mDNS" the way "mDNS" matches, while a prefix
// such as "VXI" does not.
bool HasWay(const std::string& ways, const std::string& way) {
  size_t start = 0;
  for (;;) {
    size_t comma = ways.find(", ", start);
    if (ways.compare(start, comma == std::string::npos ? std::string::npos : comma - start, way) ==
        0)
      return true;
    if (comma == std::string::npos) return false;
    start = comma + 2;
  }
}

}  // namespace

std::string RouteHost(const std::string& address) {
  std::string lower = Lower(address);
  if (lower.rfind("tcpip", 0) != 0) return {};
  size_t first = lower.find("::");
  if (first == std::string::npos) return {};
  size_t second = lower.find("::", first + 2);
  return lower.substr(first + 2,
                      second == std::string::npos ? std::string::npos : second - first - 2);
}

size_t MergeRoute(std::vector<Route>* routes, const Found& found, bool* added) {
  std::string key = Lower(found.address);
  for (size_t i = 0; i < routes->size(); ++i) {
    Route& r = (*routes)[i];
    if (Lower(r.address) != key) continue;
    if (!found.foundAs.empty() && !HasWay(r.foundAs, found.foundAs))
      r.foundAs += (r.foundAs.empty() ? "" : ", ") + found.foundAs;
    if (r.identity.empty()) r.identity = found.identity;
    *added = false;
    return i;
  }
  *added = true;
  size_t at = routes->size();
  std::string host = RouteHost(found.address);
  // Scans from the back, so the new route lands after the last route of its host; with no such
  // route it goes at the end.
  if (!host.empty())
    for (size_t i = routes->size(); i-- > 0;)
      if (RouteHost((*routes)[i].address) == host) {
        at = i + 1;
        break;
      }
  routes->insert(routes->begin() + at, Route{found.address, found.foundAs, found.identity});
  return at;
}

std::vector<Route> SearchToTheEnd(Search& search) {
  std::vector<Route> routes;
  std::vector<Found> found;
  search.Start();
  for (bool more = true; more;) {
    more = search.Turn(&found);
    bool added = false;
    for (const Found& f : found) MergeRoute(&routes, f, &added);
    found.clear();
  }
  return routes;
}

}  // namespace discovery
