/*
 * Makes a copy of a decoded bitmap at another depth, or swaps its red and blue bytes in place.
 * Expansion looks each 8-bit index up in the palette and writes three bytes per pixel in blue,
 * green, red order. Reduction lets a ColourPlan built from the input choose the palette and map
 * each row. Both allocate the output first, return that failure unchanged, and keep the source
 * depth.
 */
#include "imaging/depth_convert.h"

#include <utility>

#include "imaging/bitmap_store.h"
#include "imaging/colour_plan.h"

namespace imaging {

ImgResult ExpandToTrueColour(ImgContext& ctx, const ImgBitmap& in, ImgBitmap* out) {
  const ImgResult rc = AllocateBitmap(ctx, in.width, in.height, 24, out);
  if (rc != IMG_SUCCESS) return rc;
  out->sourceBitsPerPixel = in.sourceBitsPerPixel;
  for (int32_t y = 0; y < in.height; ++y) {
    const uint8_t* p = in.bits + static_cast<size_t>(y) * in.stride;
    uint8_t* o = out->bits + static_cast<size_t>(y) * out->stride;
    for (int32_t x = 0; x < in.width; ++x, o += 3) {
      // An index at or past paletteCount reads entry 0: with 16 entries, a byte of 200 gives
      // palette[0].
      const ImgRgbQuad& q = in.palette[p[x] < in.paletteCount ? p[x] : 0];
      o[0] = q.blue, o[1] = q.green, o[2] = q.red;
    }
  }
  return IMG_SUCCESS;
}

ImgResult ReduceColours(ImgContext& ctx, const ImgBitmap& in, unsigned maxColours, ImgBitmap* out) {
  const ColourPlan plan(in, maxColours);
  const ImgResult rc = AllocateBitmap(ctx, in.width, in.height, 8, out);
  if (rc != IMG_SUCCESS) return rc;
  out->sourceBitsPerPixel = in.sourceBitsPerPixel;
  out->paletteCount = static_cast<uint32_t>(plan.Palette().size());
  for (uint32_t i = 0; i < out->paletteCount; ++i) out->palette[i] = plan.Palette()[i];
  for (int32_t y = 0; y < in.height; ++y)
    plan.MapRow(y, out->bits + static_cast<size_t>(y) * out->stride);
  return IMG_SUCCESS;
}

void SwapRedBlue(ImgBitmap* image) {
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t* p = image->bits + static_cast<size_t>(y) * image->stride;
    for (int32_t x = 0; x < image->width; ++x, p += 3) std::swap(p[0], p[2]);
  }
  image->colorOrder = image->colorOrder == IMG_ORDER_RGB ? IMG_ORDER_BGR : IMG_ORDER_RGB;
}

}  // namespace imaging
