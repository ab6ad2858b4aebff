// The I/O trace: off unless SCRIVO_TRACE names a file, and then one line per event
// appended to it by whichever library sees the event (sessions opened and closed, each
// command and reply, time-outs, why an image would not load). Every line is written by
// one append, so that the copies of this library in several components share the file.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace trace {

inline constexpr char kVariable[] = "SCRIVO_TRACE";

// Whether a trace is being written.
bool On();

// Appends "HH:MM:SS.mmm <source>: <text>" (local time) to the trace; nothing when off.
void Line(std::string_view source, std::string_view text);

// Bytes as printable text: control and other bytes escaped (\n, \x1B), at most `max` of
// them, then "...".
std::string Escape(const void* data, size_t size, size_t max = 40);
// The same in double quotes, with the length when it was cut.
std::string Text(const void* data, size_t size, size_t max = 200);
inline std::string Text(std::string_view text) { return Text(text.data(), text.size()); }

// A block's length and the hex of its first bytes: "1234 bytes: 49 49 2A 00 ...".
std::string Block(const void* data, size_t size, size_t head = 16);

// How long a call took, for the line that reports it.
class Stopwatch {
 public:
  // "12.3 ms"
  std::string Elapsed() const;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace trace
