// A responder that answers the windows of one scrivo run from a script: the test hook
// behind `scrivo --respond FILE` (for tests and for making pictures, not for users).
//
// One rule a line, "#" starts a comment, texts with spaces in double quotes:
//   modal FORM ACTION...   when modal window FORM (its name, or *) is shown: each ACTION in
//                          turn, "click BUTTON" (a button's name) or "picture FILE.png"
//   box TITLE ANSWER       when a message box titled TITLE (or *) appears, answer it:
//                          OK, Cancel, Abort, Retry, Ignore, Yes or No
// Each rule answers one window, in the order written. A window no rule is left for is
// answered as batch mode would (the default button). Every window is logged on standard
// error as "respond: ...".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace host {

class ScriptResponder : public ui::Responder {
 public:
  // Null with the reason (file and line) when the script cannot be read.
  static std::unique_ptr<ScriptResponder> Load(const std::string& path, std::string* error);
  static std::unique_ptr<ScriptResponder> Parse(const std::string& text, std::string* error);

  ui::Answer OnMessageBox(const ui::MessageBoxRequest& box) override;
  void OnModal(ui::Form& form) override;

  // Rules not used yet.
  size_t Pending() const;

 private:
  struct Rule {
    bool modal = false;
    std::string name;                  // form name or box title; "*" matches any
    std::vector<std::string> actions;  // modal: "click X" / "picture F"; box: the answer
    bool used = false;
  };
  Rule* Next(bool modal, const std::string& name);

  std::vector<Rule> rules_;
};

}  // namespace host
