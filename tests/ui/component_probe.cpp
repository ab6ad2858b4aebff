// A component library for ui_plain_host: uses the toolkit from a process that has no Qt
// of its own. Loaded with dlopen, unloaded with dlclose.
#include <QMessageBox>

#include "sample_form.h"
#include "ui/ui.h"

namespace {

// Answers with a fixed answer and notes whether the real box was on the screen, titled.
class FixedResponder : public ui::Responder {
 public:
  explicit FixedResponder(ui::Answer answer) : answer_(answer) {}
  bool sawWindow = false;
  ui::Answer OnMessageBox(const ui::MessageBoxRequest& box) override {
    sawWindow = box.window && box.window->isVisible() && box.window->windowTitle() == "Pellion";
    return answer_;
  }
  void OnModal(ui::Form&) override {}

 private:
  ui::Answer answer_;
};

testsupport::SampleForm& Dialog() {
  static testsupport::SampleForm form;  // destroyed when the component is unloaded
  return form;
}

}  // namespace

// answer < 0: no responder (batch mode answers). Returns the answer, plus 100 when a
// responder saw the real box.
extern "C" __attribute__((visibility("default"))) int ProbeBox(const char* text, int style,
                                                               int answer) {
  if (answer < 0) return ui::MsgBox("Pellion", text, style);
  FixedResponder responder(static_cast<ui::Answer>(answer));
  ui::Responder* before = ui::SetResponder(&responder);
  int result = ui::MsgBox("Pellion", text, style);
  ui::SetResponder(before);
  return result + (responder.sawWindow ? 100 : 0);
}

// Shows the component's dialog modally (batch mode presses OK, which hides it) and
// returns the number of its events.
extern "C" __attribute__((visibility("default"))) int ProbeForm() {
  Dialog().ShowModal();
  return static_cast<int>(Dialog().events.size());
}
