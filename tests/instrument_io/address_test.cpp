/*
 * Checks ParseAddress against instrument address strings. A table of accepted forms gives each
 * one's bus and canonical spelling, a few parsed results are checked field by field, and a list of
 * malformed strings must all be refused. The canonical forms in the table upper-case the prefix
 * and suffix, default the board to 0, and lower-case host names. They also bracket IPv6 hosts, map
 * ASRLn to a serial device path, and give VXI-11 addresses the device inst0 when none is given.
 */
#include "instrument_io/address.h"

#include <gtest/gtest.h>

using instrument_io::Bus;
using instrument_io::ParseAddress;

TEST(Address, AcceptedFormsAndTheirCanonicalSpelling) {
  struct Case {
    const char* text;
    Bus bus;
    const char* canonical;
  };
  // The table fixes the numbering ASRLn to /dev/ttyS(n-1), so ASRL1 becomes ttyS0. Surrounding
  // spaces are trimmed. For unbracketed IPv6, extra "::" fields are joined into the host, and a
  // field already holding a colon, as in "2001:db8", joins too. "fe80::abc::INSTR", however, reads
  // as host fe80 with device abc.
  const Case cases[] = {
      {"TCPIP::127.0.0.1::5025::SOCKET", Bus::Tcp, "TCPIP0::127.0.0.1::5025::SOCKET"},
      {"tcpip3::Analyzer.Lab::5025::socket", Bus::Tcp, "TCPIP3::analyzer.lab::5025::SOCKET"},
      {"TCPIP::[::1]::5025::SOCKET", Bus::Tcp, "TCPIP0::[::1]::5025::SOCKET"},
      {"TCPIP0::::1::5025::SOCKET", Bus::Tcp, "TCPIP0::[::1]::5025::SOCKET"},
      {"TCPIP::fe80::1::80::SOCKET", Bus::Tcp, "TCPIP0::[fe80::1]::80::SOCKET"},
      {"ASRL1::INSTR", Bus::Serial, "ASRL/dev/ttyS0::INSTR"},
      {"asrl4", Bus::Serial, "ASRL/dev/ttyS3::INSTR"},
      {"ASRL/dev/ttyUSB0::INSTR", Bus::Serial, "ASRL/dev/ttyUSB0::INSTR"},
      {"ASRL/dev/ttyS0::instr", Bus::Serial, "ASRL/dev/ttyS0::INSTR"},
      {"GPIB::17", Bus::Gpib, "GPIB0::17::INSTR"},
      {"gpib1::5::INSTR", Bus::Gpib, "GPIB1::5::INSTR"},
      {"GPIB0::5::12::INSTR", Bus::Gpib, "GPIB0::5::12::INSTR"},
      {"  GPIB::17  ", Bus::Gpib, "GPIB0::17::INSTR"},
      {"TCPIP::127.0.0.3::INSTR", Bus::Vxi11, "TCPIP0::127.0.0.3::inst0::INSTR"},
      {"tcpip1::Analyzer.Lab::INST0::instr", Bus::Vxi11, "TCPIP1::analyzer.lab::inst0::INSTR"},
      {"TCPIP::10.0.0.5::gpib0,5::INSTR", Bus::Vxi11, "TCPIP0::10.0.0.5::gpib0,5::INSTR"},
      {"TCPIP::[::1]::INSTR", Bus::Vxi11, "TCPIP0::[::1]::inst0::INSTR"},
      {"TCPIP::::1::INSTR", Bus::Vxi11, "TCPIP0::[::1]::inst0::INSTR"},
      {"TCPIP::fe80::1::inst1::INSTR", Bus::Vxi11, "TCPIP0::[fe80::1]::inst1::INSTR"},
      {"TCPIP::2001:db8::abc::INSTR", Bus::Vxi11, "TCPIP0::[2001:db8::abc]::inst0::INSTR"},
      {"TCPIP::fe80::abc::INSTR", Bus::Vxi11, "TCPIP0::fe80::abc::INSTR"},
  };
  for (const Case& c : cases) {
    auto a = ParseAddress(c.text);
    // ASSERT ends the whole test at the first unparsed case, so the expectations for that text are
    // never evaluated.
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(a->bus, c.bus) << c.text;
    EXPECT_EQ(a->canonical, c.canonical) << c.text;
  }
  // The host is stored without brackets and the port as a number.
  auto v6 = ParseAddress("TCPIP::[::1]::5025::SOCKET");
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 5025);
  auto serial = ParseAddress("ASRL2::INSTR");
  EXPECT_EQ(serial->device, "/dev/ttyS1");
  auto vxi = ParseAddress("TCPIP::[fe80::1]::gpib0,5::INSTR");
  EXPECT_EQ(vxi->host, "fe80::1");
  EXPECT_EQ(vxi->device, "gpib0,5");
  // A GPIB address without the INSTR suffix still parses, giving board, primary and secondary from
  // the three numbers.
  auto gpib = ParseAddress("GPIB2::7::3");
  EXPECT_EQ(gpib->board, 2);
  EXPECT_EQ(gpib->primary, 7);
  EXPECT_EQ(gpib->secondary, 3);
}

// The refused forms include GPIB primary and secondary addresses of 31 or below 0 and TCP ports of
// 0 or 65536. Also refused are a SOCKET form without a port, an all-digit VXI-11 device name,
// ASRL0, an unbracketed host with ":::", a USB address and a bare name.
TEST(Address, MalformedFormsAreRefused) {
  for (const char* text : {"",
                           "GPIB",
                           "GPIB::",
                           "GPIB::31",
                           "GPIB::-1",
                           "GPIB::17::31",
                           "GPIB::1::2::3::INSTR",
                           "GPIBx::17",
                           "TCPIP::host::SOCKET",
                           "TCPIP::host::0::SOCKET",
                           "TCPIP::host::65536::SOCKET",
                           "TCPIP::host::5025",
                           "TCPIP::host::5025::INSTR",
                           "TCPIP::::5025::SOCKET",
                           "TCPIP::a b::5025::SOCKET",
                           "TCPIP::INSTR",
                           "TCPIP::::INSTR",
                           "TCPIP::host::::INSTR",
                           "TCPIP::host::5::INSTR",
                           "TCPIP::host::inst 0::INSTR",
                           "TCPIP::host::inst0::extra::INSTR",
                           "TCPIP::[::1::INSTR",
                           "TCPIP::host::hislip0,99999::INSTR",
                           "TCPIP::host::hislipx::INSTR",
                           "TCPIP::fe80:::1::INSTR",
                           "ASRL0::INSTR",
                           "ASRL::INSTR",
                           "ASRL/::INSTR",
                           "ASRL/dev/a::b::INSTR",
                           "USB::0x1234::INSTR",
                           "MyAnalyzer"})
    EXPECT_FALSE(ParseAddress(text)) << text;
}
