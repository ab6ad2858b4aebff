// The calls the transport core's tests make on a session again and again.
#pragma once

#include <chrono>
#include <string>

#include "instrument_io/session_core.h"

namespace iotest {

// Sends the command and reads its text reply.
inline std::string Query(instrument_io::SessionCore& s, const std::string& command) {
  s.Write(command);
  return s.ReadText();
}

// Sends "READ?" and reads the block it answers.
inline std::string Block(instrument_io::SessionCore& s) {
  s.Write("READ?");
  auto bytes = s.ReadBlock();
  return std::string(bytes.begin(), bytes.end());
}

inline long MsSince(instrument_io::Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(instrument_io::Clock::now() - t)
          .count());
}

}  // namespace iotest
