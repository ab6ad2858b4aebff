// Reading source text for the build tools (idlc, rescomp).
#pragma once

#include <cctype>
#include <string>

namespace buildtool {

// Moves *pos past blanks and // comments, counting in *line the line ends it passes.
inline void SkipBlanksAndLineComments(const std::string& s, size_t* pos, int* line) {
  for (;;) {
    while (*pos < s.size() && std::isspace(static_cast<unsigned char>(s[*pos]))) {
      if (s[*pos] == '\n') ++*line;
      ++*pos;
    }
    if (s.compare(*pos, 2, "//") != 0) return;
    while (*pos < s.size() && s[*pos] != '\n') ++*pos;
  }
}

}  // namespace buildtool
