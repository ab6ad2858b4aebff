// A responder for tests: installs itself for its lifetime, records every message box (as
// the real window shows it) and every modal window, and answers them.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace testsupport {

struct SeenBox {
  ui::MessageBoxRequest request;  // its `window` is null once recorded
  // What the real QMessageBox showed.
  std::string windowTitle, windowText;
  int windowIcon = 0;                    // QMessageBox::Icon
  std::vector<std::string> buttonTexts;  // left to right, '&' removed
  std::string defaultButtonText;
  bool shown = false;
};

class RecordingResponder : public ui::Responder {
 public:
  RecordingResponder();   // installs itself
  ~RecordingResponder();  // puts back the responder installed before
  RecordingResponder(const RecordingResponder&) = delete;
  RecordingResponder& operator=(const RecordingResponder&) = delete;

  // Answers for the coming boxes, in order; when none is left a box takes its default.
  void QueueAnswers(std::vector<ui::Answer> answers);
  // When set, answers every box instead of the queue.
  std::function<ui::Answer(const ui::MessageBoxRequest&)> onBox;
  // When set, acts on every modal window; else the window takes the batch rule.
  std::function<void(ui::Form&)> onModal;

  const std::vector<SeenBox>& boxes() const { return boxes_; }
  const std::vector<std::string>& modals() const { return modals_; }  // form names

  ui::Answer OnMessageBox(const ui::MessageBoxRequest& box) override;
  void OnModal(ui::Form& form) override;

 private:
  ui::Responder* previous_;
  std::deque<ui::Answer> queued_;
  std::vector<SeenBox> boxes_;
  std::vector<std::string> modals_;
};

}  // namespace testsupport
