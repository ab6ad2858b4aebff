// scpi --list: the discovery library's search from a terminal.
#pragma once

namespace scpi {

// Searches every way the Find Instrument dialog does, the LAN for `lanTimeoutMs` (the
// default when negative), and prints RESOURCE<TAB>IDENTITY<TAB>FOUND-AS per route. 0.
int ListInstruments(long lanTimeoutMs);

}  // namespace scpi
