/*
 * Holds the single table of buses and looks up a bus's row in it. Lookups scan the table, which is
 * small. The order of rows is the order in which address parsers are tried.
 */
#include "instrument_io/bus_table.h"

#include <stdexcept>

namespace instrument_io {
namespace {

// The HiSLIP and VXI-11 forms both start with TCPIP and end in INSTR. The narrower HiSLIP row
// therefore comes first.
constexpr BusEntry kBuses[] = {
    {Bus::Tcp, "TCP/IP", "TCPIP[board]::host::port::SOCKET", ParseTcpSocket, OpenTcp},
    {Bus::Hislip, "HiSLIP", "TCPIP[board]::host::hislip0[,port]::INSTR", ParseHislip, OpenHislip},
    {Bus::Serial, "serial", "ASRL<n>::INSTR, ASRL/dev/<device>::INSTR", ParseSerial, OpenSerial},
    {Bus::Gpib, "GPIB", "GPIB[board]::primary[::secondary][::INSTR]", ParseGpib, OpenGpib},
    {Bus::Vxi11, "VXI-11",
     "TCPIP[board]::host[::device]::INSTR (VXI-11, device inst0 unless given)", ParseVxi11,
     OpenVxi11},
};

}  // namespace

std::span<const BusEntry> Buses() { return kBuses; }

// Returns the first row with a matching bus. A Bus value that has no row throws std::logic_error
// instead of returning a row.
const BusEntry& BusEntryOf(Bus bus) {
  for (const BusEntry& e : kBuses)
    if (e.bus == bus) return e;
  throw std::logic_error("a bus without a row in the bus table");
}

}  // namespace instrument_io
