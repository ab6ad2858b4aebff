/*
 * Opens sessions by address or alias and lets every session on the same canonical address share
 * one Connection through a process-wide pool of weak references. OpenSessionCore parses the text,
 * tries alias resolution only when parsing fails, and then Connect either returns a live pooled
 * connection or opens a new one through the bus table. A session keeps its own time-out,
 * termination byte and block limit and passes them to the shared connection on every call. Each
 * I/O method rewraps an IoError so that its message starts with the session's label, keeping the
 * error number.
 */
#include "instrument_io/session_core.h"

#include <map>
#include <mutex>

#include "instrument_io/io_error.h"

namespace instrument_io {
namespace {

// The mutex guards the map; every lookup, prune and insert happens under it.
struct Pool {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<Connection>> connections;
};

// Holds no connection itself, only weak references: sessions that outlive it at exit
// never touch it again.
Pool& ThePool() {
  static Pool pool;
  return pool;
}

std::shared_ptr<Connection> Connect(const Address& a, const OpenOptions& options) {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  // Entries whose connection is gone are dropped on each Connect, so the map does not keep every
  // address ever opened.
  for (auto it = pool.connections.begin(); it != pool.connections.end();)
    it = it->second.expired() ? pool.connections.erase(it) : std::next(it);
  // operator[] inserts an empty reference for a new address, which locks to null. A connection
  // that reports Lost is replaced in the pool, although sessions already holding it keep it.
  if (auto existing = pool.connections[a.canonical].lock(); existing && !existing->Lost())
    return existing;
  // The open runs under the lock, so two sessions opening the same address at once end up with one
  // connection. If the open throws, the empty entry stays until the next prune removes it.
  auto connection = std::make_shared<Connection>(a.canonical, BusEntryOf(a.bus).open(a, options));
  pool.connections[a.canonical] = connection;
  return connection;
}

}  // namespace

SessionCore::SessionCore(std::string opened, std::string label,
                         std::shared_ptr<Connection> connection)
    : opened_(std::move(opened)), label_(std::move(label)), connection_(std::move(connection)) {}

void SessionCore::SetTimeoutMs(int ms) {
  if (ms < 0)
    throw IoError(IO_E_ARGUMENT,
                  label_ + ": a time-out must be 0 ms or more, not " + std::to_string(ms));
  timeoutMs_ = ms;
}

// For example, '\n' is 10; -1 means no termination byte.
void SessionCore::SetTermChar(int c) {
  if (c < -1 || c > 255)
    throw IoError(IO_E_ARGUMENT, label_ +
                                     ": a termination character must be a byte value "
                                     "0 to 255, or -1 for none, not " +
                                     std::to_string(c));
  termChar_ = c;
}

void SessionCore::Rethrow(const IoError& e) const {
  throw IoError(e.number(), label_ + ": " + e.what());
}

void SessionCore::Write(const std::string& command) {
  try {
    // A command ending in a line feed goes out as it is, so "*IDN?" becomes "*IDN?\n" and
    // "*IDN?\n" is unchanged.
    if (!command.empty() && command.back() == '\n')
      connection_->Write(command, timeoutMs_);
    else
      connection_->Write(command + "\n", timeoutMs_);
  } catch (const IoError& e) {
    Rethrow(e);
  }
}

std::string SessionCore::ReadText() {
  try {
    return connection_->ReadText(timeoutMs_, termChar_, blockLimit_);
  } catch (const IoError& e) {
    Rethrow(e);
  }
}

std::vector<uint8_t> SessionCore::ReadBlock() {
  try {
    return connection_->ReadBlock(timeoutMs_, termChar_, blockLimit_);
  } catch (const IoError& e) {
    Rethrow(e);
  }
}

size_t SessionCore::ReadBlock(BlockSink& sink) {
  try {
    return connection_->ReadBlock(timeoutMs_, termChar_, blockLimit_, sink);
  } catch (const IoError& e) {
    Rethrow(e);
  }
}

std::unique_ptr<SessionCore> OpenSessionCore(const std::string& text, const OpenOptions& options) {
  std::optional<Address> a = ParseAddress(text);
  std::string label = text;
  // An alias is looked up only for text that is not an address itself, so a valid address is never
  // taken as an alias.
  if (!a && options.resolveAlias) {
    if (std::optional<std::string> target = options.resolveAlias(text)) {
      a = ParseAddress(*target);
      if (!a)
        throw IoError(IO_E_ADDRESS, "the alias \"" + text + "\" stands for \"" + *target +
                                        "\", which is not a valid I/O address; expected " +
                                        ExpectedAddressForms());
      // Errors then name both forms, as in "scope (TCPIP0::host::inst0::INSTR)".
      label = text + " (" + a->canonical + ")";
    }
  }
  if (!a)
    throw IoError(IO_E_ADDRESS, "\"" + text + "\" is not a valid I/O address; expected " +
                                    ExpectedAddressForms());
  try {
    // A failed open keeps its error number and gains the "cannot open <label>: " prefix.
    return std::make_unique<SessionCore>(text, label, Connect(*a, options));
  } catch (const IoError& e) {
    throw IoError(e.number(), "cannot open " + label + ": " + e.what());
  }
}

}  // namespace instrument_io
