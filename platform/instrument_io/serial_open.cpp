// Serial ports through termios: raw bytes, no flow control, the configured frame.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "instrument_io/address.h"
#include "instrument_io/bus_table.h"
#include "instrument_io/io_error.h"
#include "instrument_io/transport.h"

namespace instrument_io {
namespace {

// Maps a rate in bits per second to its termios speed constant by exact match, so 115200 gives
// B115200 while an unlisted rate such as 14400 gives 0, which OpenSerial rejects as unsupported.
speed_t Speed(int baud) {
  switch (baud) {
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return 0;
  }
}

}  // namespace

std::unique_ptr<Transport> OpenSerial(const Address& address, const OpenOptions& options) {
  // Settings are looked up by the canonical address; with no callback the SerialSettings defaults
  // apply: 9600 baud, 8 data bits, no parity, 1 stop bit.
  const SerialSettings s =
      options.serialSettings ? options.serialSettings(address.canonical) : SerialSettings{};
  const std::string& path = address.device;
  speed_t speed = Speed(s.baudRate);
  // Everything is checked before the device is opened, so a rejected configuration never leaves a
  // descriptor open; parity must be 0, 1 or 2 and stop bits 1 or 2.
  if (speed == 0 || s.dataBits < 5 || s.dataBits > 8 || s.parity < 0 || s.parity > 2 ||
      (s.stopBits != 1 && s.stopBits != 2))
    throw IoError(IO_E_OPEN,
                  "unsupported serial settings for " + path + ": " + std::to_string(s.baudRate) +
                      " baud, " + std::to_string(s.dataBits) + " data bits, parity " +
                      std::to_string(s.parity) + ", " + std::to_string(s.stopBits) + " stop bits");
  // O_NOCTTY keeps the port from becoming the controlling terminal, and O_NONBLOCK lets open
  // return without waiting for the modem lines.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw IoError(IO_E_OPEN, "cannot open " + path + ": " + std::strerror(errno));
  termios t{};
  // tcgetattr fails on anything that is not a terminal, so this is also the check that the path is
  // a serial port; errno is saved before close can overwrite it.
  if (tcgetattr(fd, &t) != 0) {
    std::string why = std::strerror(errno);
    close(fd);
    throw IoError(IO_E_OPEN, path + " is not a serial port: " + why);
  }
  // Raw mode passes every byte through unchanged, with no line editing, echo, signal characters or
  // output processing.
  cfmakeraw(&t);
  // The frame bits are cleared before being set; clearing CRTSCTS turns off hardware flow control.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag |= s.dataBits == 5 ? CS5 : s.dataBits == 6 ? CS6 : s.dataBits == 7 ? CS7 : CS8;
  // PARENB alone gives even parity, so parity 2 sets only PARENB and parity 1 adds PARODD.
  if (s.parity != 0) t.c_cflag |= PARENB | (s.parity == 1 ? PARODD : 0);
  if (s.stopBits == 2) t.c_cflag |= CSTOPB;
  // Software flow control is off so that XON and XOFF bytes arrive as data.
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  // TCSANOW applies the settings at once; on failure the descriptor is closed before throwing.
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    std::string why = std::strerror(errno);
    close(fd);
    throw IoError(IO_E_OPEN, "cannot configure " + path + ": " + why);
  }
  // false marks the descriptor as a terminal rather than a socket; from here the transport owns
  // it.
  return AdoptDescriptor(fd, false);
}

}  // namespace instrument_io
