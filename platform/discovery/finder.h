// One way of finding instruments. The control runs its finders one small step at a time
// from its event loop, so a search never holds the window longer than one step (one
// device open, one bus probe) and can be stopped between steps. A new way of finding
// (a LAN broadcast, mDNS) is one more Finder; the control does not change.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace discovery {

struct Found {
  std::string address;  // what Connect opens: an I/O address or alias
  std::string foundAs;  // how it was found, for the list: "Alias for ...", "Serial port"
  // Its answer to "*idn?", where the finder asked; a finder may list a route first without
  // and again with it.
  std::string identity;
};

class Finder {
 public:
  virtual ~Finder() = default;
  // What the control says while this finder works: "aliases", "serial ports", ...
  virtual std::string What() const = 0;
  // Begins a new search, forgetting any earlier one.
  virtual void Start() = 0;
  // Does one bounded piece of work and appends what it found. False once the search is
  // over (then nothing more is found until the next Start).
  virtual bool Step(std::vector<Found>* found) = 0;
  // How far the search is, as steps done of steps known (known may grow as it goes).
  virtual int StepsDone() const = 0;
  virtual int StepsKnown() const = 0;
};

// The aliases of the instrument I/O library (names under its Aliases key).
std::unique_ptr<Finder> MakeAliasFinder();
// Serial ports under `folder` named ttyS<n>, ttyUSB<n> or ttyACM<n> that open as terminals.
std::unique_ptr<Finder> MakeSerialPortFinder(std::string folder = "/dev");
// GPIB listeners on boards 0-3 through linux-gpib, loaded from `library`; when it cannot
// be loaded the finder finds nothing and says nothing.
std::unique_ptr<Finder> MakeGpibFinder(std::string library = "libgpib.so.0");

// How long a search listens on the LAN unless told otherwise.
inline constexpr int kLanTimeoutMs = 2000;
// Every way of finding: aliases, serial ports, GPIB, and the LAN (listened to for
// `lanTimeoutMs`).
std::vector<std::unique_ptr<Finder>> MakeStandardFinders(int lanTimeoutMs = kLanTimeoutMs);

}  // namespace discovery
