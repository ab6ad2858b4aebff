/*
 * Renders the simulator's screen into a TIFF file with --render-to and reads it back through
 * libtiff as 0xRRGGBB values. It then compares that list pixel by pixel with a picture loaded
 * through Qt.
 */
#include "support/sim_screen.h"

#include <tiffio.h>

#include <QImage>

#include "support/sim_process.h"

namespace testsupport {

std::vector<uint32_t> SimScreen(const std::string& tiff, const std::vector<std::string>& options) {
  std::vector<std::string> args = options;
  args.insert(args.end(), {"--render-to", tiff});
  std::vector<uint32_t> pixels;
  // A failed run or an unreadable file leaves the result empty.
  if (RunSim(args).status != 0) return pixels;
  TIFF* t = TIFFOpen(tiff.c_str(), "r");
  if (!t) return pixels;
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
  // The raster comes back as packed RGBA with the top row first; only red, green and blue are
  // kept, packed as 0xRRGGBB.
  if (TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
    for (uint32_t p : raster) pixels.push_back(TIFFGetR(p) << 16 | TIFFGetG(p) << 8 | TIFFGetB(p));
  TIFFClose(t);
  return pixels;
}

std::string DiffersFromScreen(const std::string& file, const std::vector<uint32_t>& screen) {
  QImage image(QString::fromStdString(file));
  if (image.isNull()) return "cannot read " + file;
  // Sizes are compared first: a 640x480 picture against a 640x400 screen gives "size 640x480".
  if (static_cast<size_t>(image.width()) * image.height() != screen.size())
    return "size " + std::to_string(image.width()) + "x" + std::to_string(image.height());
  // Alpha is masked off, and the first differing pixel in row order is named; pixel (3,2) of a
  // 640-wide picture is index 2*640+3 = 1283.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) != screen[static_cast<size_t>(y) * image.width() + x])
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
  return {};
}

}  // namespace testsupport
