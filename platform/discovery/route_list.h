// The list a search builds: one entry per instrument route (I/O address), each with every
// way it was found and its identity once known; the routes of one host stay side by side.
#pragma once

#include <string>
#include <vector>

#include "discovery/finder.h"
#include "discovery/search.h"

namespace discovery {

struct Route {
  std::string address;
  std::string foundAs;  // the ways it was found, ", " between them
  std::string identity;
};

// The host of a LAN address ("TCPIP0::10.0.0.2::hislip0::INSTR" -> "10.0.0.2"), any case;
// empty for other addresses.
std::string RouteHost(const std::string& address);

// Adds what a finder found, or merges it into the route with the same address (any case):
// a new way of finding joins the others, an identity fills an empty one. A new LAN route
// goes right after the last route of its host. Returns the route's index; *added says
// whether it is new.
size_t MergeRoute(std::vector<Route>* routes, const Found& found, bool* added);

// Starts a search and runs it to its end on this thread (for a terminal, not a window):
// the routes it found.
std::vector<Route> SearchToTheEnd(Search& search);

}  // namespace discovery
