// The Qt application the toolkit runs on, batch mode and pending events.
#pragma once

namespace ui {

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

}  // namespace ui
