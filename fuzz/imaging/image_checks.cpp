#include "image_checks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fuzz_support.h"

namespace imaging_fuzz {
namespace {

std::string outputFolder;

// The colour of pixel (x, y) as blue, green, red.
uint32_t Colour(const ImgBitmap& b, int32_t x, int32_t y) {
  const uint8_t* row = b.Bits + static_cast<size_t>(y) * b.Stride;
  if (b.BitsPerPixel == 8) {
    const ImgRgbQuad& q = b.Palette[row[x]];
    return q.Blue | q.Green << 8 | q.Red << 16;
  }
  const uint8_t* p = row + 3 * static_cast<size_t>(x);
  return b.ColorOrder == IMG_ORDER_RGB ? p[2] | p[1] << 8 | p[0] << 16
                                       : p[0] | p[1] << 8 | p[2] << 16;
}

}  // namespace

ImgContext& Context() {
  static ImgContext context{.MaxPixels = 1u << 22, .Detail = {}};
  return context;
}

void Initialize() {
  if (!outputFolder.empty()) return;
  // Saving syncs the file: memory-backed is much quicker.
  const char* tmp = std::getenv("TMPDIR");
  outputFolder = fuzzing::TemporaryFolder(std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                          : tmp && *tmp                             ? tmp
                                                                                    : "/tmp");
}

std::string HoldInFile(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("imaging-fuzz", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    return {};
  return "/proc/self/fd/" + std::to_string(fd);
}

void CheckBitmap(const ImgBitmap& b, const std::string& what) {
  FUZZ_CHECK(b.Width > 0 && b.Height > 0 && b.Bits != nullptr, what + ": an empty image loaded");
  FUZZ_CHECK(static_cast<uint64_t>(b.Width) * b.Height <= Context().MaxPixels,
             what + ": an image beyond the size limit loaded");
  FUZZ_CHECK(b.BitsPerPixel == 8 || b.BitsPerPixel == 24,
             what + ": a depth of " + std::to_string(b.BitsPerPixel));
  FUZZ_CHECK(b.Stride >= static_cast<size_t>(b.Width) * (b.BitsPerPixel / 8),
             what + ": rows overlap");
  if (b.BitsPerPixel != 8) return;
  FUZZ_CHECK(b.PaletteCount >= 1 && b.PaletteCount <= 256,
             what + ": a palette of " + std::to_string(b.PaletteCount));
  for (int32_t y = 0; y < b.Height; ++y) {
    const uint8_t* row = b.Bits + static_cast<size_t>(y) * b.Stride;
    for (int32_t x = 0; x < b.Width; ++x)
      if (row[x] >= b.PaletteCount) {
        FUZZ_CHECK(false, what + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                              ") is colour " + std::to_string(row[x]) + " of " +
                              std::to_string(b.PaletteCount));
        return;
      }
  }
}

void CheckSavedAgain(const ImgBitmap& b, const std::string& what) {
  if (static_cast<uint64_t>(b.Width) * b.Height > (1u << 14)) return;
  ImgBitmap copy = b;  // save takes a non-const handle but changes nothing
  const std::string path = outputFolder + "/again.bmp";
  int rc =
      ImgSaveBitmapEx(&Context(), path.c_str(), &copy, IMG_FORMAT_BMP, 24, IMG_QUALITY_DEFAULT, 0);
  FUZZ_CHECK(rc == IMG_SUCCESS, what + ": a loaded image cannot be saved: " + Context().Detail);
  if (rc != IMG_SUCCESS) return;
  ImgBitmap again;
  rc = ImgLoadBitmapEx(&Context(), path.c_str(), &again, 0, IMG_ORDER_BGR, 0);
  FUZZ_CHECK(rc == IMG_SUCCESS && again.Width == b.Width && again.Height == b.Height &&
                 again.BitsPerPixel == 24,
             what + ": its saved copy loads differently");
  if (rc != IMG_SUCCESS) return;
  for (int32_t y = 0; y < b.Height && again.Width == b.Width && again.Height == b.Height; ++y)
    for (int32_t x = 0; x < b.Width; ++x)
      if (Colour(b, x, y) != Colour(again, x, y)) {
        FUZZ_CHECK(false, what + ": its saved copy has another colour at (" + std::to_string(x) +
                              ", " + std::to_string(y) + ")");
        y = b.Height;
        break;
      }
  ImgFreeBitmap(&again);
}

}  // namespace imaging_fuzz
