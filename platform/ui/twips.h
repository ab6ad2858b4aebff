// Windows are laid out in twips, 1/1440 inch: 15 to a pixel at 96 dots per inch, scaled by
// the screen's logical resolution.
#pragma once

namespace ui {

double TwipsPerPixelX();
double TwipsPerPixelY();
int ToPixelsX(double twips);
int ToPixelsY(double twips);
double ToTwipsX(int pixels);
double ToTwipsY(int pixels);

// A rectangle in twips.
struct Twips {
  int left, top, width, height;
};

}  // namespace ui
