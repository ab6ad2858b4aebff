// Reading analyzer-sim's transcript (SimProcess::Log()): one line an event, milliseconds
// since the simulator started, then '<' for a command it received, '>' for a reply it sent
// or '-' for anything else, then the text.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct TranscriptLine {
  double ms = 0;
  char dir = 0;
  std::string text;
};

// Every line in that form; others are passed over.
std::vector<TranscriptLine> Transcript(const std::string& log);
// Only the commands, in the order received.
std::vector<TranscriptLine> Commands(const std::string& log);
std::vector<std::string> CommandTexts(const std::string& log);

}  // namespace testsupport
