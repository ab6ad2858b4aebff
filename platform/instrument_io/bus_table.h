// Every bus the library speaks, one row each: how its resource strings look, how they are
// parsed and how a link is opened. A new bus is a new row.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "instrument_io/address.h"
#include "instrument_io/transport.h"

namespace instrument_io {

inline constexpr int kConnectTimeoutMs = 5000;

struct OpenOptions {
  // The address an alias stands for, or nothing when there is no such alias.
  std::function<std::optional<std::string>(const std::string& alias)> resolveAlias;
  // Frame settings for a serial port (its canonical address is passed).
  std::function<SerialSettings(const std::string& canonical)> serialSettings;
  int connectTimeoutMs = kConnectTimeoutMs;
};

struct BusEntry {
  Bus bus;
  const char* name;   // for the I/O trace
  const char* forms;  // for messages about a malformed address
  // The address with its canonical spelling, or nothing when the text is not this bus's.
  std::optional<Address> (*parse)(std::string_view text);
  // Throws IoError (IO_E_OPEN, IO_E_NO_GPIB, ...) with what failed.
  std::unique_ptr<Transport> (*open)(const Address& address, const OpenOptions& options);
};

// In the order parsers are tried: a more particular form before a more general one.
std::span<const BusEntry> Buses();
const BusEntry& BusEntryOf(Bus bus);

// The parsers and openers of the rows.
std::optional<Address> ParseTcpSocket(std::string_view text);
std::optional<Address> ParseSerial(std::string_view text);
std::optional<Address> ParseGpib(std::string_view text);
std::optional<Address> ParseVxi11(std::string_view text);
std::optional<Address> ParseHislip(std::string_view text);
std::unique_ptr<Transport> OpenTcp(const Address& address, const OpenOptions& options);
std::unique_ptr<Transport> OpenSerial(const Address& address, const OpenOptions& options);
std::unique_ptr<Transport> OpenGpib(const Address& address, const OpenOptions& options);
std::unique_ptr<Transport> OpenVxi11(const Address& address, const OpenOptions& options);
std::unique_ptr<Transport> OpenHislip(const Address& address, const OpenOptions& options);

}  // namespace instrument_io
