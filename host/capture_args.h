// The arguments of `scrivo capture`, read and checked before anything is created.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/commands.h"

namespace host {

struct CaptureArgs {
  bool batch = false;
  std::vector<std::pair<std::string, std::string>> sets;
  // The picture's file; for a series, a pattern of names (see frame_name.h).
  std::string out;
  std::string trace;  // the I/O trace's file, when asked for
  std::string progId = kDefaultProgId;
  // A series: --interval or --frames given. Seconds from the start of one request to the
  // start of the next (0: one after another), and how many frames (0: until Ctrl-C).
  bool series = false;
  double interval = 0;
  long frames = 1;
};

// False with the reason when the arguments are wrong.
bool ParseCaptureArgs(const std::vector<std::string>& args, CaptureArgs* parsed,
                      std::string* error);

}  // namespace host
