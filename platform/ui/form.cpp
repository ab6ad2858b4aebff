// Forms: the window made on first use, its controls, and modal shows answered by the
// responder or by batch mode when one of them is there.
#include "ui/form.h"

#include <dlfcn.h>

#include <QAbstractButton>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QWindow>
#include <algorithm>
#include <exception>
#include <map>
#include <set>

#include "ui/application.h"
#include "ui/form_window.h"
#include "ui/internal.h"
#include "ui/page_keeper.h"
#include "ui/responder.h"

namespace ui {
namespace {

QFont FontFor(const Font& wanted) {
  QString family = QString::fromUtf8(wanted.family);
  QFont font;
  if (QFontDatabase::families().contains(family, Qt::CaseInsensitive)) {
    font = QFont(family);
  } else {  // the desktop's sans-serif face, at the size asked
    font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
  }
  font.setPointSizeF(wanted.points);
  return font;
}

QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

struct Form::State {
  QPointer<FormWindow> widget;
  QPushButton* defaultButton = nullptr;
  QPushButton* cancelButton = nullptr;
  std::map<QWidget*, PageKeeper*> pages;  // tab page -> its tab control's keeper
  Pointer pointer = Pointer::Default;
  // The last Move, so that it reads back exactly while the window stays there.
  bool moved = false;
  double movedLeft = 0, movedTop = 0;
  QPoint movedPixels;
  // Windows closed but not yet deleted (deletion waits until their events are over).
  std::vector<QPointer<FormWindow>> closing;

  // Deletes the windows without unload events: the form, or the application, is ending.
  void DeleteWindows() {
    for (auto& w : closing) delete w.data();
    closing.clear();
    if (widget) {
      widget->Detach();
      delete widget.data();
    }
  }
};

namespace {

// Every form's state, so that the library can delete their windows before the application.
// Not destroyed at exit: forms in static storage may end after it.
std::set<Form::State*>* states = nullptr;

std::set<Form::State*>& States() {
  if (!states) states = new std::set<Form::State*>;
  return *states;
}

}  // namespace

Form::Form(std::string name, std::string title, int clientWidthTwips, int clientHeightTwips)
    : name_(std::move(name)),
      title_(std::move(title)),
      clientWidth_(clientWidthTwips),
      clientHeight_(clientHeightTwips) {}

Form::~Form() {
  auto& stack = internal::ModalStack();
  stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
  if (!window_) return;
  States().erase(window_);
  // At exit Qt's globals, or the host's application, may be gone: leave the window be.
  if (internal::Exiting() || !QCoreApplication::instance()) return;
  window_->DeleteWindows();
  delete window_;
}

bool Form::Loaded() const { return window_ && window_->widget; }

QWidget* Form::Window() {
  if (Loaded()) return window_->widget;
  EnsureApplication();
  if (!window_) {
    window_ = new State;
    States().insert(window_);
    // A form in static storage ends at exit, after the exit watch registered before it
    // was made: watch again, so that it knows.
    Dl_info info{};
    if (dladdr(this, &info)) internal::WatchForExit(true);
  }
  State& s = *window_;
  s.defaultButton = s.cancelButton = nullptr;
  s.pages.clear();
  s.pointer = Pointer::Default;
  s.moved = false;
  auto* w = new FormWindow(&s.cancelButton);
  s.widget = w;
  w->setObjectName(Text(name_));
  w->setWindowTitle(Text(title_));
  // A tool window: no taskbar entry and no minimize or maximize button, with or without
  // an owner (the capture dialog has none).
  w->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                    Qt::WindowCloseButtonHint);
  w->setFixedSize(ToPixelsX(clientWidth_), ToPixelsY(clientHeight_));
  w->setSizeGripEnabled(false);
  w->onTitleBarClose = [this] { Close(); };
  CreateControls();
  OnLoad();
  return Loaded() ? window_->widget : nullptr;
}

namespace {

void Geometry(QWidget* widget, Twips at) {
  widget->setGeometry(ToPixelsX(at.left), ToPixelsY(at.top), ToPixelsX(at.width),
                      ToPixelsY(at.height));
}

}  // namespace

void Form::Place(QWidget* parent, QWidget* widget, std::string_view name, Twips at) {
  QWidget* window = Window();
  widget->setObjectName(Text(name));
  auto page = parent ? window_->pages.find(parent) : window_->pages.end();
  widget->setParent(parent ? parent : window);
  if (page != window_->pages.end())
    page->second->Add(parent, widget, at);
  else
    Geometry(widget, at);
  widget->show();
}

QLabel* Form::AddLabel(QWidget* parent, std::string_view name, Twips at, std::string_view text,
                       std::optional<Font> font) {
  auto* label = new QLabel(Text(text));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  if (font) label->setFont(FontFor(*font));
  Place(parent, label, name, at);
  return label;
}

QPushButton* Form::AddButton(QWidget* parent, std::string_view name, Twips at,
                             std::string_view text, Role role, std::function<void()> onClick) {
  auto* button = new QPushButton(Text(text));
  button->setAutoDefault(true);
  if (role == Role::Default) button->setDefault(true);
  Place(parent, button, name, at);
  if (role == Role::Default) window_->defaultButton = button;
  if (role == Role::Cancel) window_->cancelButton = button;
  std::string label(name);
  QObject::connect(button, &QPushButton::clicked, button, [onClick = std::move(onClick), label] {
    if (!onClick) return;
    // Nothing may be thrown through Qt's event dispatch.
    try {
      onClick();
    } catch (const std::exception& e) {
      internal::WriteErrorLine("ui: the handler of " + label + " failed: " + e.what());
    } catch (...) {
      internal::WriteErrorLine("ui: the handler of " + label + " failed");
    }
  });
  return button;
}

QTabWidget* Form::AddTabs(std::string_view name, Twips at, const std::vector<std::string>& tabs) {
  auto* control = new QTabWidget;
  auto* keeper = new PageKeeper(control);
  for (size_t i = 0; i < tabs.size(); ++i) {
    auto* page = new QWidget;
    page->setObjectName(Text(name) + QStringLiteral("Page") + QString::number(i));
    control->addTab(page, Text(tabs[i]));
  }
  Place(nullptr, control, name, at);
  for (int i = 0; i < control->count(); ++i) {
    QWidget* page = control->widget(i);
    window_->pages[page] = keeper;
    page->installEventFilter(keeper);
    if (QWidget* stack = page->parentWidget()) stack->installEventFilter(keeper);
  }
  control->installEventFilter(keeper);
  return control;
}

void Form::SetFocusOrder(const std::vector<QWidget*>& order) {
  for (size_t i = 0; i + 1 < order.size(); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
  if (!order.empty() && order.front()) order.front()->setFocus();
}

QWidget* Form::Control(std::string_view name) const {
  if (!Loaded()) return nullptr;
  return window_->widget->findChild<QWidget*>(Text(name));
}

namespace {

void Present(QWidget* w) {
  w->show();
  if (!internal::Invisible(QGuiApplication::platformName())) {
    w->raise();
    w->activateWindow();
  }
}

bool Clickable(QAbstractButton* button) {
  return button && button->isVisible() && button->isEnabled();
}

}  // namespace

void Form::ShowModal(Form* owner) {
  QPointer<FormWindow> w = static_cast<FormWindow*>(Window());
  if (!w) return;
  if (w->isVisible()) {
    if (w->windowModality() != Qt::NonModal) return;  // already shown modally
    w->hide();
  }
  w->setWindowModality(Qt::ApplicationModal);
  if (owner && owner != this && owner->Loaded()) {
    QWidget* ownerWindow = owner->Window();
    w->winId();
    ownerWindow->winId();
    w->windowHandle()->setTransientParent(ownerWindow->windowHandle());
  }
  auto& stack = internal::ModalStack();
  stack.push_back(this);
  Present(w);
  Responder* responder = CurrentResponder();
  if (responder) {
    responder->OnModal(*this);
  } else if (!BatchMode()) {
    QEventLoop loop;
    w->modalLoop = &loop;
    if (w->isVisible()) loop.exec(QEventLoop::DialogExec);
    if (w) w->modalLoop = nullptr;
  }
  // The batch rule: the default button when it can be pressed, else the cancel button;
  // a window still shown after both is hidden, so that the show returns. Without a
  // responder it says what it answered, before the click changes the window.
  if (!responder && w && w->isVisible() && window_ && w == window_->widget) {
    QAbstractButton* pick = Clickable(window_->defaultButton)  ? window_->defaultButton
                            : Clickable(window_->cancelButton) ? window_->cancelButton
                                                               : nullptr;
    if (pick) internal::WriteErrorLine(internal::ModalLine(title_, w, pick));
  }
  if (w && w->isVisible() && window_ && w == window_->widget) {
    if (Clickable(window_->defaultButton)) window_->defaultButton->click();
  }
  if (w && w->isVisible() && window_ && w == window_->widget) {
    if (Clickable(window_->cancelButton)) window_->cancelButton->click();
  }
  if (w && w->isVisible()) {
    internal::WriteErrorLine("ui: " + title_ +
                             " was still shown after its default and cancel "
                             "buttons; hidden");
    w->hide();
  }
  stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
  if (w) {
    w->setWindowModality(Qt::NonModal);
    if (w->windowHandle()) w->windowHandle()->setTransientParent(nullptr);
  }
}

void Form::Show() {
  QWidget* w = Window();
  if (w && !w->isVisible()) {
    w->setWindowModality(Qt::NonModal);
    Present(w);
  }
}

void Form::Hide() {
  if (QWidget* w = Window()) w->hide();
}

void Form::Close() {
  if (!Loaded()) return;
  OnUnload();
  if (!Loaded()) return;  // OnUnload closed it itself
  State& s = *window_;
  QPointer<FormWindow> w = s.widget.data();
  s.widget = nullptr;
  s.defaultButton = s.cancelButton = nullptr;
  s.pages.clear();
  s.moved = false;
  w->Detach();
  w->hide();
  // The window may be inside one of its own events (a button's click): delete it once
  // that is over.
  s.closing.erase(std::remove(s.closing.begin(), s.closing.end(), nullptr), s.closing.end());
  s.closing.push_back(w);
  w->deleteLater();
}

void Form::Refresh() {
  if (Loaded()) window_->widget->repaint();
}

bool Form::Visible() const { return Loaded() && window_->widget->isVisible(); }

double Form::Left() {
  QWidget* w = Window();
  QPoint at = w->frameGeometry().topLeft();
  if (window_->moved && at == window_->movedPixels) return window_->movedLeft;
  return ToTwipsX(at.x());
}

double Form::Top() {
  QWidget* w = Window();
  QPoint at = w->frameGeometry().topLeft();
  if (window_->moved && at == window_->movedPixels) return window_->movedTop;
  return ToTwipsY(at.y());
}

void Form::Move(double leftTwips, double topTwips) {
  QWidget* w = Window();
  QPoint at(ToPixelsX(leftTwips), ToPixelsY(topTwips));
  w->move(at);
  window_->moved = true;
  window_->movedLeft = leftTwips;
  window_->movedTop = topTwips;
  window_->movedPixels = w->frameGeometry().topLeft();
}

void Form::SetMousePointer(Pointer pointer) {
  QWidget* w = Window();
  if (pointer == Pointer::Wait)
    w->setCursor(Qt::WaitCursor);
  else
    w->unsetCursor();
  window_->pointer = pointer;
}

Pointer Form::MousePointer() const { return Loaded() ? window_->pointer : Pointer::Default; }

bool Form::Click(std::string_view buttonName) {
  auto* button = qobject_cast<QAbstractButton*>(Control(buttonName));
  if (!Clickable(button)) return false;
  const auto& stack = internal::ModalStack();
  if (!stack.empty() && stack.back() != this) return false;  // behind a modal window
  button->click();
  return true;
}

bool Form::SavePicture(const std::string& path) { return ui::SavePicture(Window(), path); }

bool SavePicture(QWidget* widget, const std::string& path) {
  if (!widget) return false;
  QImage image = widget->grab().toImage();
  return !image.isNull() && image.save(QString::fromStdString(path), "PNG");
}

namespace internal {

void DeleteAllWindows() {
  for (Form::State* state : States()) state->DeleteWindows();
}

void ReleaseFormStates() {
  delete states;
  states = nullptr;
}

}  // namespace internal
}  // namespace ui
