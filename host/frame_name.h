// File names for a series of captures, in gphoto2's way: strftime's codes for the time a
// frame started, %n for the frame's number from 1 (%03n zero-padded to three digits), %%
// for a percent sign.
#pragma once

#include <ctime>
#include <string>

namespace host {

// Whether the pattern can name frames; false with the reason (an unknown code, a lone %).
bool CheckFramePattern(const std::string& pattern, std::string* error);

// Whether the name changes from frame to frame (it holds %n or a time code).
bool NamesEachFrame(const std::string& pattern);

// The name of frame `number` started at `when` (local time). The pattern has passed
// CheckFramePattern.
std::string FrameName(const std::string& pattern, long number, std::time_t when);

}  // namespace host
