#include "trace/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace trace {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

const char* Path() {
  const char* path = std::getenv(kVariable);
  return path && *path ? path : nullptr;
}

std::string Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                local.tm_sec, now.tv_nsec / 1000000);
  return text;
}

}  // namespace

bool On() { return Path() != nullptr; }

void Line(std::string_view source, std::string_view text) {
  const char* path = Path();
  if (!path) return;
  std::string line = Now() + " " + std::string(source) + ": " + std::string(text) + "\n";
  // Opened for each line: the trace is for when something fails, not for speed, and a
  // file that is never held open cannot be left unflushed or shared wrongly. One write of
  // the whole line: with O_APPEND the lines of several writers never mix.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  bool written =
      fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  int error = errno;
  if (fd >= 0) close(fd);
  static bool told = false;
  if (!written && !told) {
    told = true;
    std::fprintf(stderr, "trace: cannot write to %s: %s\n", path, std::strerror(error));
  }
}

std::string Escape(const void* data, size_t size, size_t max) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string r;
  for (size_t i = 0; i < size && i < max; ++i) {
    unsigned char c = bytes[i];
    if (c == '\n')
      r += "\\n";
    else if (c == '\r')
      r += "\\r";
    else if (c == '\t')
      r += "\\t";
    else if (c == '"' || c == '\\')
      r += {'\\', static_cast<char>(c)};
    else if (c >= 0x20 && c < 0x7f)
      r += static_cast<char>(c);
    else
      r += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
  }
  if (size > max) r += "...";
  return r;
}

std::string Text(const void* data, size_t size, size_t max) {
  // Appended piece by piece: GCC 12 at -O3 takes "literal" + a temporary for an overlap.
  std::string r = "\"";
  r += Escape(data, size, max);
  r += '"';
  if (size > max) r.append(" (").append(std::to_string(size)).append(" bytes)");
  return r;
}

std::string Block(const void* data, size_t size, size_t head) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string r = std::to_string(size) + (size == 1 ? " byte" : " bytes");
  if (size > 0) r += ":";
  for (size_t i = 0; i < size && i < head; ++i)
    r += {' ', kHex[bytes[i] >> 4], kHex[bytes[i] & 15]};
  if (size > head) r += " ...";
  return r;
}

std::string Stopwatch::Elapsed() const {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                  start_)
                .count();
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(us) / 1000.0);
  return text;
}

}  // namespace trace
