/*
 * Gives the imaging targets a shared context that limits pixel count, and a single memory-backed
 * file, reused for every input, that holds the input under a /proc/self/fd path. It checks a
 * loaded bitmap's shape, depth and palette indices. It also saves small images as 24-bit bitmap
 * files into the folder that Initialize makes, reloads them and compares colours pixel by pixel.
 * Initialize must run before CheckSavedAgain, whose save path starts with that folder.
 */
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
  // The row offset is computed in size_t so that y times stride does not overflow int32.
  const uint8_t* row = b.bits + static_cast<size_t>(y) * b.stride;
  if (b.bitsPerPixel == 8) {
    // An 8-bit pixel indexes the palette; CheckBitmap has already checked that every index is
    // below paletteCount.
    const ImgRgbQuad& q = b.palette[row[x]];
    return q.blue | q.green << 8 | q.red << 16;
  }
  const uint8_t* p = row + 3 * static_cast<size_t>(x);
  // Both depths and both byte orders pack into blue | green << 8 | red << 16, so bitmaps stored
  // differently compare equal when their colours match.
  return b.colorOrder == IMG_ORDER_RGB ? p[2] | p[1] << 8 | p[0] << 16
                                       : p[0] | p[1] << 8 | p[2] << 16;
}

}  // namespace

ImgContext& Context() {
  // 1 << 22 is 4194304 pixels, for example 2048x2048.
  static ImgContext context{.maxPixels = 1u << 22, .detail = {}};
  return context;
}

void Initialize() {
  // Makes the folder only once, so targets may each call Initialize.
  if (!outputFolder.empty()) return;
  // Saving syncs the file: memory-backed is much quicker.
  const char* tmp = std::getenv("TMPDIR");
  outputFolder = fuzzing::TemporaryFolder(std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                          : tmp && *tmp                             ? tmp
                                                                                    : "/tmp");
}

std::string HoldInFile(const uint8_t* data, size_t size) {
  // Created once per process; each call truncates and rewrites it, so the path stays the same and
  // no earlier input remains. If creation fails, every call returns empty and the target skips its
  // input.
  static const int fd = memfd_create("imaging-fuzz", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    return {};
  return "/proc/self/fd/" + std::to_string(fd);
}

void CheckBitmap(const ImgBitmap& b, const std::string& what) {
  FUZZ_CHECK(b.width > 0 && b.height > 0 && b.bits != nullptr, what + ": an empty image loaded");
  // A 64-bit product, so that two large int32 sides cannot wrap around.
  FUZZ_CHECK(static_cast<uint64_t>(b.width) * b.height <= Context().maxPixels,
             what + ": an image beyond the size limit loaded");
  FUZZ_CHECK(b.bitsPerPixel == 8 || b.bitsPerPixel == 24,
             what + ": a depth of " + std::to_string(b.bitsPerPixel));
  // For example, 10 pixels wide at 24 bits needs a stride of at least 30 bytes.
  FUZZ_CHECK(b.stride >= static_cast<size_t>(b.width) * (b.bitsPerPixel / 8),
             what + ": rows overlap");
  if (b.bitsPerPixel != 8) return;
  FUZZ_CHECK(b.paletteCount >= 1 && b.paletteCount <= 256,
             what + ": a palette of " + std::to_string(b.paletteCount));
  for (int32_t y = 0; y < b.height; ++y) {
    const uint8_t* row = b.bits + static_cast<size_t>(y) * b.stride;
    for (int32_t x = 0; x < b.width; ++x)
      if (row[x] >= b.paletteCount) {
        FUZZ_CHECK(false, what + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                              ") is colour " + std::to_string(row[x]) + " of " +
                              std::to_string(b.paletteCount));
        // Stops at the first bad pixel, so one failure gives one message.
        return;
      }
  }
}

void CheckSavedAgain(const ImgBitmap& b, const std::string& what) {
  // Only images of at most 16384 pixels, such as 128x128, make the round trip.
  if (static_cast<uint64_t>(b.width) * b.height > (1u << 14)) return;
  ImgBitmap copy = b;  // save takes a non-const handle but changes nothing
  const std::string path = outputFolder + "/again.bmp";
  int rc =
      ImgSaveBitmapEx(&Context(), path.c_str(), &copy, IMG_FORMAT_BMP, 24, IMG_QUALITY_DEFAULT, 0);
  FUZZ_CHECK(rc == IMG_SUCCESS, what + ": a loaded image cannot be saved: " + Context().detail);
  if (rc != IMG_SUCCESS) return;
  ImgBitmap again;
  // Loads at depth 0 in blue-green-red order; a 24-bit file must come back at 24 bits.
  rc = ImgLoadBitmapEx(&Context(), path.c_str(), &again, 0, IMG_ORDER_BGR, 0);
  FUZZ_CHECK(rc == IMG_SUCCESS && again.width == b.width && again.height == b.height &&
                 again.bitsPerPixel == 24,
             what + ": its saved copy loads differently");
  if (rc != IMG_SUCCESS) return;
  // Compares only when the sizes agree, since Colour would otherwise read past the reloaded rows.
  for (int32_t y = 0; y < b.height && again.width == b.width && again.height == b.height; ++y)
    for (int32_t x = 0; x < b.width; ++x)
      if (Colour(b, x, y) != Colour(again, x, y)) {
        FUZZ_CHECK(false, what + ": its saved copy has another colour at (" + std::to_string(x) +
                              ", " + std::to_string(y) + ")");
        // Setting y ends the outer loop as well after the first mismatch.
        y = b.height;
        break;
      }
  ImgFreeBitmap(&again);
}

}  // namespace imaging_fuzz
