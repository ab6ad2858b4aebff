// The responder: what answers message boxes and modal windows in place of a person.
#pragma once

#include "ui/message_box.h"

namespace ui {

class Form;

// Sees every message box and every modal window, and answers them. A test installs one;
// nothing in a test then waits for a person. An installed responder answers even in batch
// mode (then nothing goes to standard error).
class Responder {
 public:
  virtual ~Responder() = default;
  virtual Answer OnMessageBox(const MessageBoxRequest& box) = 0;
  // Called once the modal window is shown. Act on it as a user would (form.Click(...)),
  // which may open further modal windows and boxes. If the window is still shown when
  // this returns, the batch rule answers it, so a modal show always returns.
  virtual void OnModal(Form& form) = 0;
};
// Process-wide; null removes it. Returns the one installed before.
Responder* SetResponder(Responder* responder);
Responder* CurrentResponder();

}  // namespace ui
