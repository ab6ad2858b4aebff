// Fuzzes image loading from arbitrary bytes (mostly TIFF, through libtiff): a loaded image
// must have the size of the file's first image, and save and load again unchanged.
#include <tiffio.h>

#include "fuzz_support.h"
#include "image_checks.h"
#include "targets.h"

namespace {

void Initialize() {
  imaging_fuzz::Initialize();
  TIFFSetWarningHandler(nullptr);  // only the harness's own reading of the header
  TIFFSetErrorHandler(nullptr);
}

int FuzzLoad(const uint8_t* data, size_t size) {
  const std::string path = imaging_fuzz::HoldInFile(data, size);
  if (path.empty()) return 0;
  ImgBitmap bitmap;
  if (ImgLoadBitmapEx(&imaging_fuzz::Context(), path.c_str(), &bitmap, 0, 0, 0) != IMG_SUCCESS)
    return 0;
  imaging_fuzz::CheckBitmap(bitmap, "loaded");
  if (TIFF* tif = TIFFOpen(path.c_str(), "rm")) {
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFClose(tif);
    FUZZ_CHECK(static_cast<uint32_t>(bitmap.width) == width &&
                   static_cast<uint32_t>(bitmap.height) == height,
               "a " + std::to_string(width) + "x" + std::to_string(height) + " TIFF loaded as " +
                   std::to_string(bitmap.width) + "x" + std::to_string(bitmap.height));
  }
  imaging_fuzz::CheckSavedAgain(bitmap, "loaded");
  ImgFreeBitmap(&bitmap);
  return 0;
}

}  // namespace

void InitializeImageLoadFuzz() { Initialize(); }
int FuzzImageLoad(const uint8_t* data, size_t size) { return FuzzLoad(data, size); }
FUZZ_INITIALIZE(InitializeImageLoadFuzz)
FUZZ_TARGET(FuzzImageLoad)
