// OpenSessionWithFrame: the caller's serial frame reaches the port (the simulator's pty
// shows it in its termios), wins over the registry's, and is checked on every link.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "component_fixture.h"
#include "instrument_io/io_error.h"

using namespace iotest;
using com::BStr;
using com::ComPtr;

namespace {

com::ComPtr<IInstrumentIOSerial> CreateSerialIo() {
  com::ComPtr<IInstrumentIOSerial> io;
  EXPECT_EQ(CreateIo().As(IID_IInstrumentIOSerial, &io), S_OK);
  return io;
}

struct Frame {
  LONG baud, dataBits, parity, stopBits;
};

Failure OpenWithFrame(const std::string& address, Frame f, ComPtr<InstrumentSession>* s) {
  return Outcome(CreateSerialIo()->OpenSessionWithFrame(BStr(address).Get(), f.baud, f.dataBits,
                                                        f.parity, f.stopBits, s->Put()));
}

termios TermiosOf(const std::string& path) {
  termios t{};
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  if (fd >= 0) {
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
  }
  return t;
}

TEST(SerialFrame, ReachesThePortAndWinsOverTheRegistry) {
  const std::string key = "HKCU\\Software\\Quorell\\InstrumentIO\\Serial";
  ASSERT_EQ(com::registry::SetNumber(key, "BaudRate", 4800), ERROR_SUCCESS);
  // A pty keeps the rate, the stop bits and the odd-parity flag it is given; Linux forces
  // its character size to 8 bits and its parity off, so those two cannot be seen here.
  struct Case {
    Frame frame;
    speed_t speed;
    bool odd;
    bool twoStops;
  } cases[] = {
      {{19200, 7, 2, 2}, B19200, false, true},
      {{9600, 8, 0, 1}, B9600, false, false},
      {{115200, 5, 1, 1}, B115200, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame.baud);
    SimProcess sim({"--pty"});
    ComPtr<InstrumentSession> s;
    Failure f = OpenWithFrame(sim.PtyAddress(), c.frame, &s);
    ASSERT_EQ(f.hr, S_OK) << f.description;
    termios t = TermiosOf(sim.pty());
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
    BStr address;
    ASSERT_EQ(s->get_SessionAddress(address.Put()), S_OK);
    EXPECT_EQ(address.Utf8(), sim.PtyAddress());
    EXPECT_EQ(Query(s.Get(), "*idn?"), "QUORELL,7613B,SIM0001,1.0");
  }
  com::registry::DeleteTree(key);
}

TEST(SerialFrame, BadFramesAreRefusedOnEveryLinkAndOtherLinksIgnoreAGoodOne) {
  SimProcess sim({"--port", "0"});
  const Frame bad[] = {{0, 8, 0, 1},     {9600, 4, 0, 1}, {9600, 9, 0, 1}, {9600, 8, 3, 1},
                       {9600, 8, -1, 1}, {9600, 8, 0, 0}, {9600, 8, 0, 3}};
  for (const Frame& frame : bad) {
    ComPtr<InstrumentSession> s;
    Failure f = OpenWithFrame(sim.TcpAddress(), frame, &s);
    EXPECT_EQ(f.hr, instrument_io::IO_E_ARGUMENT)
        << frame.baud << " " << frame.dataBits << " " << frame.parity << " " << frame.stopBits;
    EXPECT_NE(f.description.find("unsupported serial frame"), std::string::npos) << f.description;
    EXPECT_FALSE(s);
  }
  ComPtr<InstrumentSession> s;
  ASSERT_EQ(OpenWithFrame(sim.TcpAddress(), {9600, 8, 0, 1}, &s).hr, S_OK);
  EXPECT_EQ(Query(s.Get(), "*idn?"), "QUORELL,7613B,SIM0001,1.0");

  // A rate that termios does not have is the serial open's error, naming the rate.
  SimProcess pty({"--pty"});
  Failure f = OpenWithFrame(pty.PtyAddress(), {12345, 8, 0, 1}, &s);
  EXPECT_EQ(f.hr, instrument_io::IO_E_OPEN);
  EXPECT_NE(f.description.find("12345 baud"), std::string::npos) << f.description;
}

}  // namespace
