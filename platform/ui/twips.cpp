/*
 * Converts between twips and pixels separately for each axis, from the primary screen's logical
 * resolution, rounding to the nearest whole pixel.
 */
#include "ui/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include "ui/application.h"

namespace ui {
namespace {

// Falls back to 96 when there is no primary screen or it reports a resolution that is not
// positive; at 96, 1440 / 96 gives 15 twips per pixel.
double LogicalDpi(bool x) {
  EnsureApplication();
  QScreen* screen = QGuiApplication::primaryScreen();
  double dpi = !screen ? 96.0 : x ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchY();
  return dpi > 0 ? dpi : 96.0;
}

}  // namespace

double TwipsPerPixelX() { return 1440.0 / LogicalDpi(true); }
double TwipsPerPixelY() { return 1440.0 / LogicalDpi(false); }
// At 96 dpi, 100 twips is 100 / 15 = 6.67 pixels, which lround makes 7.
int ToPixelsX(double twips) { return static_cast<int>(std::lround(twips / TwipsPerPixelX())); }
int ToPixelsY(double twips) { return static_cast<int>(std::lround(twips / TwipsPerPixelY())); }
double ToTwipsX(int pixels) { return pixels * TwipsPerPixelX(); }
double ToTwipsY(int pixels) { return pixels * TwipsPerPixelY(); }

}  // namespace ui
