/*
 * Reads capture arguments in one pass: --batch is a flag, one bare word is the ProgID, and each
 * value option takes the next argument. --interval and --frames mark a series. The series rules
 * run only after the whole list is read, because the options may come in any order. A false return
 * can leave parsed partly filled.
 */
#include "host/capture_args.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "host/frame_name.h"

namespace host {
namespace {

// The longest wait between two requests: a day.
constexpr double kLongestInterval = 86400;

bool ReadInterval(const std::string& text, double* seconds) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // *end refuses trailing text like "5s", errno refuses overflow, and isfinite refuses "inf" and
  // "nan". So "0.5" passes, while "0" and "86401" do not.
  if (text.empty() || *end || errno || !std::isfinite(v) || v <= 0 || v > kLongestInterval)
    return false;
  *seconds = v;
  return true;
}

bool ReadFrames(const std::string& text, long* frames) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // "3" gives 3; "0", "-2", "3x" and values beyond long's range are refused.
  if (text.empty() || *end || errno || v <= 0) return false;
  *frames = v;
  return true;
}

}  // namespace

bool ParseCaptureArgs(const std::vector<std::string>& args, CaptureArgs* parsed,
                      std::string* error) {
  bool progIdGiven = false, framesGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--batch") {
      parsed->batch = true;
      continue;
    }
    if (a != "--set" && a != "--out" && a != "--trace" && a != "--interval" && a != "--frames") {
      // Tested only after the value options, so any word starting with a dash is an unknown option
      // and never a ProgID.
      if (a.starts_with("-")) {
        *error = "unknown option " + a;
        return false;
      }
      if (progIdGiven || a.empty()) {
        *error = a.empty() ? "empty ProgID" : "more than one ProgID (" + a + ")";
        return false;
      }
      parsed->progId = a;
      progIdGiven = true;
      continue;
    }
    if (i + 1 == args.size()) {
      *error = a + " needs a value";
      return false;
    }
    const std::string& v = args[++i];
    if (a == "--out" || a == "--trace") {
      if (v.empty()) {
        *error = a + " needs a file name";
        return false;
      }
      (a == "--out" ? parsed->out : parsed->trace) = v;
    } else if (a == "--interval") {
      if (!ReadInterval(v, &parsed->interval)) {
        *error = "--interval takes seconds, more than 0 and at most a day, not \"" + v + "\"";
        return false;
      }
      parsed->series = true;
    } else if (a == "--frames") {
      if (!ReadFrames(v, &parsed->frames)) {
        *error = "--frames takes a count of 1 or more, not \"" + v + "\"";
        return false;
      }
      parsed->series = framesGiven = true;
    } else {
      size_t eq = v.find('=');
      // eq == 0 refuses an empty name, but an empty value is allowed. The split is at the first
      // '=', so "a=b=c" sets a to "b=c".
      if (eq == std::string::npos || eq == 0) {
        *error = "--set takes NAME=VALUE, not \"" + v + "\"";
        return false;
      }
      parsed->sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    }
  }
  if (!parsed->series) return true;
  if (!framesGiven) parsed->frames = 0;  // an interval alone runs until Ctrl-C
  if (!parsed->out.empty()) {
    if (!CheckFramePattern(parsed->out, error)) return false;
    // A single frame may keep a fixed name; several frames, or an unbounded series (0), need a
    // name that differs per frame.
    if (parsed->frames != 1 && !NamesEachFrame(parsed->out)) {
      *error = "--out " + parsed->out +
               " would name every frame alike: put %n (the frame's number) or a time code in it";
      return false;
    }
  }
  return true;
}

}  // namespace host
