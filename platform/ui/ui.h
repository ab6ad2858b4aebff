// The dialog toolkit: Qt 6 Widgets underneath, and a small facade holding what the
// components ask of a toolkit. One shared library per process, so that every component
// shares the Qt application, batch mode and the installed responder.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QMessageBox;

namespace ui {

// ---- The application, batch mode, pending events -------------------------------------

// The host's QApplication when it has one, else one made on first use (so a component
// loaded into a program without Qt can show windows). Before making one it picks Qt's
// offscreen platform when there is no display (no DISPLAY or WAYLAND_DISPLAY and
// QT_QPA_PLATFORM unset), and falls back to it when the display cannot be reached. One
// made here ends when the library is unloaded, and is left to the process's end at exit.
void EnsureApplication();
// Batch mode: message boxes write "[<title>] <text>" to standard error and take their
// default button; modal windows take their default button when enabled, else their cancel
// button. On when there is no display or the host asks for it, and whenever Qt runs on the
// offscreen platform with no responder installed, so that nothing ever waits for a person.
void SetBatchMode(bool on);
bool BatchMode();
// Dispatches the events pending for the thread once.
void DoEvents();

// ---- Message boxes -------------------------------------------------------------------

// The platform's usual packing: style = buttons | icon | default button.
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

// ---- Windows ---------------------------------------------------------------------------

// A twip is 1/1440 inch: 15 to a pixel at 96 dots per inch, scaled by the screen's
// logical resolution.
double TwipsPerPixelX();
double TwipsPerPixelY();
int ToPixelsX(double twips);
int ToPixelsY(double twips);
double ToTwipsX(int pixels);
double ToTwipsY(int pixels);

struct Twips {
  int left, top, width, height;
};
struct Font {
  std::string family;
  double points;
};
enum class Role { None, Default, Cancel };  // Enter presses Default; Esc presses Cancel
enum class Pointer { Default, Wait };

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

// A fixed-size top-level window without minimize and maximize buttons and without a
// taskbar entry, laid out in twips. The object outlives its window: the window is made
// on first use (Load: CreateControls, then OnLoad) and destroyed by Close (OnUnload first).
class Form {
 public:
  Form(std::string name, std::string title, int clientWidthTwips, int clientHeightTwips);
  // Destroys a window still loaded without OnUnload (the derived part is gone by then).
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Title() const { return title_; }

  // The window, loaded on first use.
  QWidget* Window();
  bool Loaded() const;

  // Controls, each named (QObject::objectName) for responders and tests. `parent` null
  // is the window's client area; a tab page (tabs->widget(i)) is another parent, and `at`
  // is then measured from the tab control's top-left corner, tab strip included.
  QLabel* AddLabel(QWidget* parent, std::string_view name, Twips at, std::string_view text,
                   std::optional<Font> font = std::nullopt);
  QPushButton* AddButton(QWidget* parent, std::string_view name, Twips at, std::string_view text,
                         Role role, std::function<void()> onClick);
  QTabWidget* AddTabs(std::string_view name, Twips at, const std::vector<std::string>& tabs);
  // Places any widget (an embedded control's) at a rectangle.
  void Place(QWidget* parent, QWidget* widget, std::string_view name, Twips at);
  void SetFocusOrder(const std::vector<QWidget*>& order);
  QWidget* Control(std::string_view name) const;  // null when there is none

  // Modal: a nested event loop that returns when the window is hidden or closed. With a
  // responder, or in batch mode, no loop runs: they answer at once (see Responder).
  void ShowModal(Form* owner = nullptr);
  void Show();  // non-modal
  void Hide();
  void Close();    // OnUnload, then the window is destroyed; the object stays
  void Refresh();  // repaint at once
  bool Visible() const;
  // The outer top-left corner on the screen, in twips. A position set by Move reads back
  // exactly as given while the window stays at the pixel it was rounded to.
  double Left();
  double Top();
  void Move(double leftTwips, double topTwips);
  void SetMousePointer(Pointer pointer);
  Pointer MousePointer() const;

  // As the user would: clicks the named button when it is visible and enabled and no
  // other modal window is in front of this one; false otherwise.
  bool Click(std::string_view buttonName);
  // What the window looks like, as PNG.
  bool SavePicture(const std::string& path);

  struct State;  // the library's own: the window and what goes with it

 protected:
  virtual void CreateControls() {}  // lay out the controls of a new window
  virtual void OnLoad() {}          // after CreateControls
  virtual void OnUnload() {}        // the window is closing (Close, or the title bar)

 private:
  std::string name_, title_;
  int clientWidth_, clientHeight_;
  State* window_ = nullptr;
};

// What any top-level widget looks like, as PNG.
bool SavePicture(QWidget* widget, const std::string& path);

}  // namespace ui
