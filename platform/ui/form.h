// Forms: fixed-size tool windows laid out in twips, with labels, buttons and tab controls,
// shown modally or not.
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

#include "ui/twips.h"

namespace ui {

struct Font {
  std::string family;
  double points;
};
enum class Role { None, Default, Cancel };  // Enter presses Default; Esc presses Cancel
enum class Pointer { Default, Wait };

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
