/*
 * Hands a form window's Esc key and title-bar close to its form, and ends a modal loop when the
 * window hides.
 */
#include "ui/form_window.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace ui {

void FormWindow::Detach() {
  cancel_ = nullptr;
  onTitleBarClose = nullptr;
}

void FormWindow::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Cancel)) {
    // Reads the form's current cancel button; Esc is consumed even when there is none or it cannot
    // be pressed.
    QPushButton* cancel = cancel_ ? *cancel_ : nullptr;
    if (cancel && cancel->isVisible() && cancel->isEnabled()) cancel->click();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void FormWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (onTitleBarClose) onTitleBarClose();
}

void FormWindow::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (modalLoop && !event->spontaneous()) modalLoop->quit();  // not a minimize
}

}  // namespace ui
