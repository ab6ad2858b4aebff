// Fuzzes the bitmap reader. Byte 0 chooses how to load (depth 0, 24, 8, 4 or 1; colour
// order), the rest is the file. A loaded image must have the size its header declares, its
// depth and palette as asked, and save and load again with the same colours.
#include <cstring>

#include "fuzz_support.h"
#include "image_checks.h"
#include "targets.h"

namespace {

uint32_t U16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t U32(const uint8_t* p) { return U16(p) | U16(p + 2) << 16; }

struct Header {
  int64_t width = 0, height = 0;
  uint32_t bpp = 0;
};

// Size and depth as the file format defines them.
bool ReadHeader(const uint8_t* f, size_t size, Header* h) {
  if (size < 26 || f[0] != 'B' || f[1] != 'M') return false;
  const uint32_t infoSize = U32(f + 14);
  if (infoSize == 12) {  // OS/2 core header: unsigned 16-bit size, always bottom-up
    h->width = U16(f + 18);
    h->height = U16(f + 20);
    h->bpp = U16(f + 24);
    return true;
  }
  if (size < 30) return false;
  h->width = static_cast<int32_t>(U32(f + 18));
  h->height = static_cast<int32_t>(U32(f + 22));
  if (h->height < 0) h->height = -h->height;  // top-down
  h->bpp = U16(f + 28);
  return true;
}

int FuzzBmp(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int kDepths[] = {0, 24, 8, 4, 1};
  const int depth = kDepths[(data[0] & 0x7f) % 5];
  const int order = data[0] & 0x80 ? IMG_ORDER_RGB : IMG_ORDER_BGR;
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;
  const std::string path = imaging_fuzz::HoldInFile(file, fileSize);
  if (path.empty()) return 0;
  ImgBitmap b;
  if (ImgLoadBitmapEx(&imaging_fuzz::Context(), path.c_str(), &b, depth, order, 0) != IMG_SUCCESS)
    return 0;
  const std::string what = "a bitmap loaded at depth " + std::to_string(depth);
  imaging_fuzz::CheckBitmap(b, what);
  Header h;
  if (ReadHeader(file, fileSize, &h)) {
    FUZZ_CHECK(b.width == h.width && b.height == h.height,
               what + ": header says " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                   ", loaded " + std::to_string(b.width) + "x" + std::to_string(b.height));
    FUZZ_CHECK(b.sourceBitsPerPixel == static_cast<int32_t>(h.bpp),
               what + ": wrong source depth " + std::to_string(b.sourceBitsPerPixel));
    if (depth == 0 && h.bpp <= 8)
      FUZZ_CHECK(b.bitsPerPixel == 8 && b.paletteCount == (1u << h.bpp),
                 what + ": a palette of " + std::to_string(b.paletteCount) + " for " +
                     std::to_string(h.bpp) + " bits");
  }
  if (depth == 24 || (depth == 0 && h.bpp > 8))
    FUZZ_CHECK(b.bitsPerPixel == 24, what + ": came out at " + std::to_string(b.bitsPerPixel));
  if (depth == 8 || depth == 4 || depth == 1)
    FUZZ_CHECK(b.bitsPerPixel == 8 && b.paletteCount <= (1u << depth),
               what + ": " + std::to_string(b.paletteCount) + " colours");
  imaging_fuzz::CheckSavedAgain(b, what);
  ImgFreeBitmap(&b);
  return 0;
}

}  // namespace

void InitializeBmpFuzz() { imaging_fuzz::Initialize(); }
int FuzzBmpReader(const uint8_t* data, size_t size) { return FuzzBmp(data, size); }
FUZZ_INITIALIZE(InitializeBmpFuzz)
FUZZ_TARGET(FuzzBmpReader)
