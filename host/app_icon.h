// scrivo's application icon (desktop/org.scrivo.Scrivo.svg, built in).
#pragma once

#include <QIcon>

namespace host {

// The icon; null when Qt cannot read SVG (its plug-in, libqt6svg6, is missing).
QIcon AppIcon();

// Gives the application its icon and desktop identity, for every window it shows (the
// add-ins' dialogs too).
void ApplyAppIdentity();

}  // namespace host
