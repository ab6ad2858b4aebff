// Connect: open a session on an address through the instrument I/O library (by class
// identity), with the context's serial frame, ask "*idn?" and accept the instrument only
// when it names a supported model. Also what the control reads from a context.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "InstrumentIO.h"
#include "QrlDiscovery.h"
#include "com/ptr.h"

namespace discovery {

// The identity query's time-out: short, since the window waits for it.
inline constexpr LONG kIdentityTimeoutMs = 2000;

// A frame in the instrument I/O library's numbers (parity 0 none, 1 odd, 2 even).
struct SerialFrame {
  LONG baudRate = 9600, dataBits = 8, parity = 0, stopBits = 1;
};

// What a context says, read at the moment of use.
struct ContextView {
  std::string instrumentClass;
  std::vector<std::string> models;
  std::optional<SerialFrame> frame;  // from the "RS232" item of InterfaceSettings
};

// Reads a context; a failure (a collection that cannot be read, an "RS232" item that is not
// a SerialSettings) is the result, with the reason in *why.
HRESULT ReadContext(IDiscoveryContext* context, ContextView* view, std::string* why);

struct ConnectOutcome {
  enum Kind { Accepted, Refused, Failed } kind = Failed;
  std::string message;   // what the control shows
  std::string identity;  // the instrument as it described itself, when it answered
  std::string name;      // its maker and model alone, for the list
  com::ComPtr<InstrumentSession> session;  // when accepted
};

ConnectOutcome Connect(const std::string& address, const ContextView& context);

}  // namespace discovery
