// Message boxes: a real QMessageBox with its buttons in the order the style names them,
// answered by the responder, by batch mode or by the person.
#include "ui/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <map>

#include "ui/application.h"
#include "ui/internal.h"
#include "ui/responder.h"

namespace ui {
namespace {

struct ButtonSet {
  std::vector<Answer> answers;
  std::optional<Answer> closeAnswer;
};

ButtonSet SetFor(Buttons buttons) {
  switch (buttons) {
    case OKCancel:
      return {{OK, Cancel}, Cancel};
    case AbortRetryIgnore:
      return {{Abort, Retry, Ignore}, std::nullopt};
    case YesNoCancel:
      return {{Yes, No, Cancel}, Cancel};
    case YesNo:
      return {{Yes, No}, std::nullopt};
    case RetryCancel:
      return {{Retry, Cancel}, Cancel};
    case OKOnly:
    default:
      return {{OK}, OK};
  }
}

const char* TextOf(Answer answer) {
  switch (answer) {
    case OK:
      return "OK";
    case Cancel:
      return "Cancel";
    case Abort:
      return "&Abort";
    case Retry:
      return "&Retry";
    case Ignore:
      return "&Ignore";
    case Yes:
      return "&Yes";
    case No:
      return "&No";
    default:
      return "?";
  }
}

QMessageBox::Icon QtIcon(Icon icon) {
  switch (icon) {
    case Critical:
      return QMessageBox::Critical;
    case Question:
      return QMessageBox::Question;
    case Exclamation:
      return QMessageBox::Warning;
    case Information:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

MessageBoxRequest Describe(std::string_view appTitle, std::string_view text, int style,
                           std::string_view title) {
  MessageBoxRequest request;
  request.title = std::string(title.empty() ? appTitle : title);
  request.text = std::string(text);
  int icon = style & 0xF0;
  request.icon =
      (icon == Critical || icon == Question || icon == Exclamation || icon == Information)
          ? static_cast<Icon>(icon)
          : NoIcon;
  int buttons = style & 0xF;
  request.buttons = buttons <= RetryCancel ? static_cast<Buttons>(buttons) : OKOnly;
  ButtonSet set = SetFor(request.buttons);
  request.answers = set.answers;
  request.closeAnswer = set.closeAnswer;
  // A default past the last button is the first.
  size_t index = static_cast<size_t>((style & 0xF00) >> 8);
  request.defaultAnswer = request.answers[index < request.answers.size() ? index : 0];
  return request;
}

// The line batch mode writes: one line, whatever line breaks the text holds.
std::string BatchLine(const MessageBoxRequest& request) {
  return "[" + request.title + "] " + internal::OneLine(request.text);
}

// A box that cannot be closed ignores Esc as well as the title bar.
class Box : public QMessageBox {
 public:
  Box(const MessageBoxRequest& request, QWidget* parent) : QMessageBox(parent) {
    setWindowTitle(QString::fromUtf8(request.title));
    setTextFormat(Qt::PlainText);
    setText(QString::fromUtf8(request.text));
    setIcon(QtIcon(request.icon));
    // Every button in one role keeps them in the order given, whatever the desktop's
    // button layout would make of OK/Cancel or Abort/Retry/Ignore.
    for (Answer answer : request.answers) {
      QPushButton* button = addButton(QString::fromUtf8(TextOf(answer)), QMessageBox::ActionRole);
      button->setObjectName(QString::fromUtf8(TextOf(answer)).remove(u'&'));
      answers_[button] = answer;
      if (answer == request.defaultAnswer) setDefaultButton(button);
      if (request.closeAnswer && answer == *request.closeAnswer) setEscapeButton(button);
    }
    closeable_ = request.closeAnswer.has_value();
    if (!closeable_)
      setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                     ~Qt::WindowCloseButtonHint);
    if (auto* row = findChild<QDialogButtonBox*>()) row->setCenterButtons(false);
  }

  // The answer of the button pressed, or of the escape button when the box was closed.
  std::optional<Answer> Result() const {
    auto it = answers_.find(clickedButton());
    if (it == answers_.end()) return std::nullopt;
    return it->second;
  }

  QAbstractButton* ButtonFor(Answer answer) const {
    for (const auto& [button, a] : answers_)
      if (a == answer) return button;
    return nullptr;
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (!closeable_ && event->matches(QKeySequence::Cancel)) {
      event->accept();
      return;
    }
    QMessageBox::keyPressEvent(event);
  }

 private:
  std::map<QAbstractButton*, Answer> answers_;
  bool closeable_ = true;
};

// The window a box belongs to: the innermost modal window, else the active one.
QWidget* Owner() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

Answer Ask(Box& box, MessageBoxRequest& request, Responder* responder) {
  box.setWindowModality(Qt::ApplicationModal);
  box.show();
  request.window = &box;
  Answer answer = responder->OnMessageBox(request);
  request.window = nullptr;
  if (box.isVisible()) {
    if (answer == CloseBox) {
      box.close();
    } else if (QAbstractButton* button = box.ButtonFor(answer)) {
      button->click();
    } else {
      internal::WriteErrorLine("ui: the responder answered " + std::to_string(answer) +
                               ", which is no button of the box [" + request.title +
                               "]; it takes its default");
    }
  }
  if (box.isVisible()) {  // not answered: the batch rule
    if (QAbstractButton* button = box.ButtonFor(request.defaultAnswer)) button->click();
  }
  box.hide();
  return box.Result().value_or(request.defaultAnswer);
}

}  // namespace

Answer MsgBox(std::string_view appTitle, std::string_view text, int style, std::string_view title) {
  MessageBoxRequest request = Describe(appTitle, text, style, title);
  EnsureApplication();
  Responder* responder = CurrentResponder();
  if (!responder && (BatchMode() || !qobject_cast<QApplication*>(QCoreApplication::instance()))) {
    internal::WriteErrorLine(BatchLine(request));
    return request.defaultAnswer;
  }
  QPointer<Box> box = new Box(request, Owner());
  Answer answer = request.defaultAnswer;
  if (responder) {
    answer = Ask(*box, request, responder);
  } else {
    box->exec();
    if (box) answer = box->Result().value_or(request.closeAnswer.value_or(request.defaultAnswer));
  }
  delete box.data();
  return answer;
}

}  // namespace ui
