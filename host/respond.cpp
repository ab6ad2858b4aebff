/*
 * Parses a responder script into an ordered list of rules, then answers each modal form or message
 * box with the first unused rule that matches it. Load reads the file and hands its text to Parse,
 * which splits each line into words, checks the rule's shape and appends a Rule. A parse error
 * carries the script line's number, and Load puts the path in front of it. Next marks the chosen
 * rule used, so each rule answers once, and Pending counts the rules left. Every answer, scripted
 * or default, is logged on standard error.
 */
#include "host/respond.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace host {
namespace {

// The answer words a box rule may name; a function-local static, built once on first use and
// shared by parsing, answering and logging.
const std::map<std::string, ui::Answer>& Answers() {
  static const std::map<std::string, ui::Answer> answers = {
      {"OK", ui::OK},         {"Cancel", ui::Cancel}, {"Abort", ui::Abort}, {"Retry", ui::Retry},
      {"Ignore", ui::Ignore}, {"Yes", ui::Yes},       {"No", ui::No}};
  return answers;
}

// Reverse lookup for the log; a value with no name in the map is printed as its number.
std::string AnswerName(ui::Answer a) {
  for (const auto& [name, answer] : Answers())
    if (answer == a) return name;
  return std::to_string(static_cast<int>(a));
}

// Words of a line; "..." keeps spaces. False on an unclosed quote.
bool Split(const std::string& line, std::vector<std::string>* words) {
  // A '#' ends the line only where a word would start, so a#b stays one word. A quoted word ends
  // at the next quote, so "a b"c gives the words a b and c.
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
    } else if (line[i] == '#') {
      break;
    } else if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) return false;
      words->push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      size_t end = line.find_first_of(" \t\r", i);
      if (end == std::string::npos) end = line.size();
      words->push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return true;
}

void Log(const std::string& text) { std::fprintf(stderr, "respond: %s\n", text.c_str()); }

}  // namespace

std::unique_ptr<ScriptResponder> ScriptResponder::Load(const std::string& path,
                                                       std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the responder script " + path;
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto responder = Parse(text.str(), error);
  if (!responder) *error = path + ":" + *error;
  return responder;
}

std::unique_ptr<ScriptResponder> ScriptResponder::Parse(const std::string& text,
                                                        std::string* error) {
  auto responder = std::unique_ptr<ScriptResponder>(new ScriptResponder);
  std::istringstream lines(text);
  std::string line;
  // number starts at 1, so an error names the script line as a reader counts it.
  for (int number = 1; std::getline(lines, line); ++number) {
    std::vector<std::string> w;
    auto fail = [&](const std::string& why) {
      *error = std::to_string(number) + ": " + why;
      return nullptr;
    };
    if (!Split(line, &w)) return fail("unclosed quote");
    if (w.empty()) continue;
    Rule rule;
    if (w[0] == "box") {
      // Exactly three words, and the answer must be one of the map's keys, e.g. box "Save
      // changes?" No.
      if (w.size() != 3 || !Answers().count(w[2]))
        return fail("expected: box TITLE OK|Cancel|Abort|Retry|Ignore|Yes|No");
      rule.name = w[1];
      rule.actions = {w[2]};
    } else if (w[0] == "modal") {
      // FORM plus verb/argument pairs: at least one pair and no half pair, e.g. modal Setup click
      // OK picture a.png is 6 words.
      if (w.size() < 4 || w.size() % 2 != 0) return fail("expected: modal FORM ACTION...");
      rule.modal = true;
      rule.name = w[1];
      for (size_t i = 2; i < w.size(); i += 2) {
        if (w[i] != "click" && w[i] != "picture")
          return fail("unknown action " + w[i] + " (click BUTTON or picture FILE)");
        // Kept as one "verb object" string; OnModal splits it at the first space, so an object
        // that contains spaces survives.
        rule.actions.push_back(w[i] + " " + w[i + 1]);
      }
    } else {
      return fail("unknown rule " + w[0] + " (modal or box)");
    }
    responder->rules_.push_back(std::move(rule));
  }
  return responder;
}

ScriptResponder::Rule* ScriptResponder::Next(bool modal, const std::string& name) {
  for (auto& rule : rules_) {
    // Rules are scanned in script order; a used rule, or one of the other kind, is skipped, so two
    // rules for the same title answer its first and second appearance.
    if (rule.used || rule.modal != modal) continue;
    if (rule.name != "*" && rule.name != name) continue;
    rule.used = true;
    return &rule;
  }
  return nullptr;
}

size_t ScriptResponder::Pending() const {
  size_t n = 0;
  for (const auto& rule : rules_) n += !rule.used;
  return n;
}

ui::Answer ScriptResponder::OnMessageBox(const ui::MessageBoxRequest& box) {
  Rule* rule = Next(false, box.title);
  // With no rule left, the box's own default answer is returned.
  ui::Answer answer = rule ? Answers().at(rule->actions[0]) : box.defaultAnswer;
  Log("box [" + box.title + "] " + box.text + ": " + AnswerName(answer) +
      (rule ? "" : " (no rule left: the default)"));
  return answer;
}

void ScriptResponder::OnModal(ui::Form& form) {
  Rule* rule = Next(true, form.Name());
  if (!rule) {
    Log("modal " + form.Name() + ": no rule left, answered as in batch mode");
    return;
  }
  // Actions run in order; a failed one does not stop the rest and is only marked FAILED in the
  // log.
  for (const auto& action : rule->actions) {
    std::string verb = action.substr(0, action.find(' '));
    std::string object = action.substr(action.find(' ') + 1);
    // Any verb other than click is a picture action, since Parse accepts only these two.
    bool done = verb == "click" ? form.Click(object) : form.SavePicture(object);
    Log("modal " + form.Name() + ": " + action + (done ? "" : " FAILED"));
  }
}

}  // namespace host
