/*
 * Loads the built-in SVG icon and gives it, with the application and desktop file names, to every
 * window Qt shows.
 */
#include "host/app_icon.h"

#include <QApplication>

namespace host {

QIcon AppIcon() {
  QIcon icon(QStringLiteral(":/org.scrivo.Scrivo.svg"));
  return icon.pixmap(32).isNull() ? QIcon() : icon;
}

void ApplyAppIdentity() {
  QApplication::setApplicationName(QStringLiteral("Scrivo"));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.scrivo.Scrivo"));
  QApplication::setWindowIcon(AppIcon());
}

}  // namespace host
