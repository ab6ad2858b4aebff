/*
 * Parses and expands file name patterns for a series of captures. ReadCode reads one percent code
 * with its optional width, and the three public functions share it. CheckFramePattern rejects
 * malformed codes, NamesEachFrame tells whether any code varies from frame to frame, and FrameName
 * substitutes the frame number and strftime output.
 */
#include "host/frame_name.h"

#include <cstring>

namespace host {
namespace {

// strftime's conversions that name a part of a time; 'n' is the frame number here.
constexpr char kTimeCodes[] = "aAbBcCdDeFgGhHIjmMprRsStTuUVwWxXyYzZ";

struct Code {
  char kind = 0;   // 'n', '%', a time code, or 0 for a malformed one
  int width = 0;   // %03n: 3
  size_t end = 0;  // index after the code
};

Code ReadCode(const std::string& pattern, size_t at) {
  Code c;
  size_t i = at + 1;
  // Width digits stop being read once the value reaches 100, so "%1234n" reads width 123 and then
  // '4' as its kind, which is malformed.
  while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9' && c.width < 100)
    c.width = c.width * 10 + (pattern[i++] - '0');
  // A % or width digits at the very end leave kind 0 and end 0, which CheckFramePattern reports as
  // a code running to the end of the pattern.
  if (i == pattern.size()) return c;
  char k = pattern[i];
  bool digits = i > at + 1;
  // A width is accepted only before n: "%03n" is valid, "%03Y" is not.
  if (k == 'n' || (!digits && (k == '%' || std::strchr(kTimeCodes, k)))) c.kind = k;
  c.end = i + 1;
  return c;
}

}  // namespace

bool CheckFramePattern(const std::string& pattern, std::string* error) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    Code c = ReadCode(pattern, i);
    if (!c.kind) {
      *error = "\"" + pattern + "\": \"" +
               pattern.substr(i, c.end ? c.end - i : std::string::npos) +
               "\" is no code of a file name pattern (%n, %03n, %% or strftime's %Y, %m, %d, "
               "%H, %M, %S...)";
      return false;
    }
    i = c.end - 1;
  }
  return true;
}

bool NamesEachFrame(const std::string& pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    Code c = ReadCode(pattern, i);
    // %% and malformed codes do not count; a malformed code at the end keeps end 0, and the loop
    // simply moves on.
    if (c.kind && c.kind != '%') return true;
    if (c.end) i = c.end - 1;
  }
  return false;
}

std::string FrameName(const std::string& pattern, long number, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  std::string name;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      name += pattern[i];
      continue;
    }
    Code c = ReadCode(pattern, i);
    if (c.kind == 'n') {
      std::string digits = std::to_string(number);
      // Padding only lengthens the number: with %03n, frame 7 gives "007" and frame 1234 stays
      // "1234".
      if (digits.size() < static_cast<size_t>(c.width)) name.append(c.width - digits.size(), '0');
      name += digits;
    } else if (c.kind == '%') {
      name += '%';
    } else if (c.kind) {
      const char format[] = {'%', c.kind, 0};
      char text[128];
      // strftime returns 0 when it writes nothing, and then nothing is appended.
      size_t n = std::strftime(text, sizeof text, format, &local);
      name.append(text, n);
    }
    i = c.end - 1;
  }
  return name;
}

}  // namespace host
