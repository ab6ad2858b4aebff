/*
 * Records every message box and modal window the toolkit raises while a test runs, and answers
 * them. The constructor installs the responder and the destructor restores the one it replaced.
 * For each box, OnMessageBox copies the request and reads what the live QMessageBox shows, then
 * picks an answer.
 */
#include "recording_responder.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>

namespace testsupport {

// ui::SetResponder hands back the responder it replaced, so responders nested in one scope come
// off in reverse order.
RecordingResponder::RecordingResponder() : previous_(ui::SetResponder(this)) {}

RecordingResponder::~RecordingResponder() { ui::SetResponder(previous_); }

void RecordingResponder::QueueAnswers(std::vector<ui::Answer> answers) {
  queued_.insert(queued_.end(), answers.begin(), answers.end());
}

ui::Answer RecordingResponder::OnMessageBox(const ui::MessageBoxRequest& box) {
  SeenBox seen;
  seen.request = box;
  // The stored copy drops the live window pointer, because tests read boxes() long after the
  // window is gone.
  seen.request.window = nullptr;
  if (QMessageBox* w = box.window) {
    seen.shown = w->isVisible();
    seen.windowTitle = w->windowTitle().toStdString();
    seen.windowText = w->text().toStdString();
    seen.windowIcon = w->icon();
    auto buttons = w->buttons();
    // buttons() is not in screen order, so the buttons are sorted by the global x of their
    // top-left corner. A button at x 300 then comes before one at x 420.
    std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
      return a->mapToGlobal(QPoint(0, 0)).x() < b->mapToGlobal(QPoint(0, 0)).x();
    });
    for (QAbstractButton* b : buttons)
      seen.buttonTexts.push_back(b->text().remove(u'&').toStdString());
    if (QPushButton* d = w->defaultButton())
      seen.defaultButtonText = d->text().remove(u'&').toStdString();
  }
  boxes_.push_back(seen);
  // onBox takes precedence and leaves the queue untouched. Otherwise the oldest queued answer is
  // used, or the box's default once the queue is empty.
  if (onBox) return onBox(box);
  if (queued_.empty()) return box.defaultAnswer;
  ui::Answer answer = queued_.front();
  queued_.pop_front();
  return answer;
}

void RecordingResponder::OnModal(ui::Form& form) {
  modals_.push_back(form.Name());
  if (onModal) onModal(form);
}

}  // namespace testsupport
