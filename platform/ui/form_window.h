// The Qt window behind a form. A QDialog gives Enter to the default button; Esc and the
// title bar are the form's.
#pragma once

#include <QDialog>
#include <QEventLoop>
#include <QPushButton>
#include <functional>

namespace ui {

class FormWindow : public QDialog {
 public:
  // `cancel` points at the form's cancel button as it changes; Esc presses it.
  explicit FormWindow(QPushButton** cancel) : cancel_(cancel) {}
  // The form let the window go: its events reach the form no more.
  void Detach();

  QEventLoop* modalLoop = nullptr;  // quit when the window hides
  std::function<void()> onTitleBarClose;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QPushButton** cancel_;
};

}  // namespace ui
