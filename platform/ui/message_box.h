// Message boxes: text, title, icon, buttons and the answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QMessageBox;

namespace ui {

// A box's style packs three fields: buttons | icon | default button.
enum Buttons : int {
  OKOnly = 0,
  OKCancel = 1,
  AbortRetryIgnore = 2,
  YesNoCancel = 3,
  YesNo = 4,
  RetryCancel = 5
};
enum Icon : int { NoIcon = 0, Critical = 16, Question = 32, Exclamation = 48, Information = 64 };
enum DefaultButton : int { DefaultButton1 = 0, DefaultButton2 = 256, DefaultButton3 = 512 };
// Packing a style from two kinds (C++20 no longer mixes enumerations of different types).
constexpr int operator|(Buttons a, Icon b) { return int(a) | int(b); }
constexpr int operator|(Buttons a, DefaultButton b) { return int(a) | int(b); }
constexpr int operator|(Icon a, Buttons b) { return int(a) | int(b); }
constexpr int operator|(Icon a, DefaultButton b) { return int(a) | int(b); }
constexpr int operator|(DefaultButton a, Buttons b) { return int(a) | int(b); }
constexpr int operator|(DefaultButton a, Icon b) { return int(a) | int(b); }
enum Answer : int { OK = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };
// A responder's answer only, never MsgBox's: close the box as its title-bar button (or Esc)
// would. The box then answers its closeAnswer; one that cannot be closed stays open and
// the batch rule answers it.
constexpr Answer CloseBox = static_cast<Answer>(0);

struct MessageBoxRequest {
  std::string title;  // the box's own title, else the application title
  std::string text;
  Icon icon = NoIcon;
  Buttons buttons = OKOnly;
  std::vector<Answer> answers;  // the buttons in order, left to right
  Answer defaultAnswer = OK;
  // What closing the box (title bar, Esc) answers: Cancel where there is one; OK for OK
  // alone; none (nullopt) where the box cannot be closed without a choice.
  std::optional<Answer> closeAnswer;
  // The real box, shown, while a responder looks at it: its title, text, icon and buttons
  // are what a person would see. A responder may also act on it itself (click a button,
  // close it); what the box then answers counts, and the responder's return is unused.
  QMessageBox* window = nullptr;
};

// Shows a message box and returns the answer. `title` empty: the calling component's
// application title `appTitle` (each component passes its own). The text is plain text.
// A responder, when installed, answers; else batch mode does; else the person.
Answer MsgBox(std::string_view appTitle, std::string_view text, int style = OKOnly,
              std::string_view title = {});

}  // namespace ui
