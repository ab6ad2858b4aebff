// The lines batch mode writes for the windows it answers, one line each, so that a run
// nobody watches still says what it was asked and what it answered.
#include <QAbstractButton>
#include <QLabel>

#include "ui/internal.h"

namespace ui::internal {

std::string OneLine(std::string_view text) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      line += ' ';
    } else {
      line += c;
    }
  }
  return line;
}

std::string ModalLine(const std::string& title, QWidget* window, QAbstractButton* taken) {
  // The labels a person would read now (those of hidden tab pages are not), in the order
  // they were laid out; a label ending in ':' runs into the next, as it reads on screen.
  std::string shown;
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(window) || label->text().isEmpty()) continue;
    if (!shown.empty()) shown += shown.back() == ':' ? " " : " | ";
    shown += OneLine(label->text().toStdString());
  }
  std::string button = taken->text().remove(u'&').toStdString();
  return "[" + title + "] " + (shown.empty() ? "" : shown + " | ") + "answered " + button;
}

}  // namespace ui::internal
