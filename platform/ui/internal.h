// What the toolkit's parts share inside the library.
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "ui/form.h"

namespace ui::internal {

// The forms shown modally, innermost last: only the innermost takes clicks.
std::vector<Form*>& ModalStack();

// Whether the process is running its exit handlers (windows and the application are then
// left as they are), for every clean-up registered before the last WatchForExit; `again`
// registers once more, for clean-ups registered since.
void WatchForExit(bool again = false);
bool Exiting();

// The library is being unloaded: its registries go (not at exit, when static forms may
// still end after them).
void ReleaseRegistries();
void ReleaseFormStates();

// Deletes every form's window, without unload events: the application is ending.
void DeleteAllWindows();

// Qt platforms on which nothing can be seen (offscreen, minimal).
bool Invisible(const QString& platform);

// Writes one whole line to standard error at once.
void WriteErrorLine(const std::string& line);

// The text on one line: each line break becomes a space.
std::string OneLine(std::string_view text);
// What batch mode says of a modal window it answers: "[title] what the window shows |
// answered BUTTON".
std::string ModalLine(const std::string& title, QWidget* window, QAbstractButton* taken);

}  // namespace ui::internal
