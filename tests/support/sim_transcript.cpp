/*
 * Splits a transcript log into time, direction and text for each line, then keeps only the lines
 * received as commands.
 */
#include "support/sim_transcript.h"

#include <sstream>

namespace testsupport {

std::vector<TranscriptLine> Transcript(const std::string& log) {
  std::vector<TranscriptLine> lines;
  std::istringstream in(log);
  for (std::string text; std::getline(in, text);) {
    std::istringstream fields(text);
    TranscriptLine line;
    // A line that does not begin with a number and then a non-blank character is skipped; >> into
    // a char passes over blanks.
    if (!(fields >> line.ms >> line.dir)) continue;
    std::getline(fields, line.text);
    // Only the single separating space is dropped: "  1000.000 <  READ?" keeps " READ?".
    if (!line.text.empty() && line.text.front() == ' ') line.text.erase(0, 1);
    lines.push_back(line);
  }
  return lines;
}

std::vector<TranscriptLine> Commands(const std::string& log) {
  std::vector<TranscriptLine> commands;
  for (auto& line : Transcript(log))
    if (line.dir == '<') commands.push_back(line);
  return commands;
}

std::vector<std::string> CommandTexts(const std::string& log) {
  std::vector<std::string> texts;
  for (auto& line : Commands(log)) texts.push_back(line.text);
  return texts;
}

}  // namespace testsupport
