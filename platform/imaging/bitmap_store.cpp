/*
 * Allocates and tracks the pixel memory of bitmaps in one map from block address to block size,
 * guarded by one mutex. AllocateBitmap checks the limits, mallocs the rows, records the block and
 * fills the handle. ReleaseBitmap frees a block only when the map still holds it, so a second
 * release or a handle never made here frees nothing. IsLoaded looks the block up and checks the
 * handle's fields against the recorded size. Every access to the map takes the lock.
 */
#include "imaging/bitmap_store.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "imaging/errors.h"

namespace imaging {
namespace {

// The recorded size of one block, which IsLoaded compares with stride times height.
struct Block {
  size_t bytes;
};

// A function-local static exists from its first use, whatever order globals are built in.
std::mutex& StoreMutex() {
  static std::mutex m;
  return m;
}

// An object, not a pointer to one kept forever: the library is unloaded when its last user
// goes, and what it allocated must go with it.
std::unordered_map<const void*, Block>& Store() {
  static std::unordered_map<const void*, Block> store;
  return store;
}

}  // namespace

void ClearBitmap(ImgBitmap* bitmap) { std::memset(bitmap, 0, sizeof *bitmap); }

ImgResult AllocateBitmap(ImgContext& ctx, int64_t width, int64_t height, int bpp, ImgBitmap* out) {
  // Zero or negative sizes are refused before any arithmetic, so the unsigned casts below only
  // ever see positive values.
  if (width <= 0 || height <= 0)
    return Fail(
        ctx, IMG_ERR_CORRUPT,
        "image has no pixels (" + std::to_string(width) + "x" + std::to_string(height) + ")");
  const uint64_t limit = MaxPixels(ctx);
  if (static_cast<uint64_t>(width) > limit || static_cast<uint64_t>(height) > limit ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > limit)
    return Fail(ctx, IMG_ERR_TOO_LARGE,
                std::to_string(width) + "x" + std::to_string(height) + " exceeds the limit of " +
                    std::to_string(limit) + " pixels");
  // Width and height go into 32-bit fields, so larger values are refused even when the pixel limit
  // would allow them.
  if (width > INT32_MAX || height > INT32_MAX)
    return Fail(ctx, IMG_ERR_TOO_LARGE, "image dimensions out of range");
  // Rows are rounded up to a multiple of four bytes: a 3-pixel 24-bit row is 9 bytes and gets a
  // stride of 12.
  const uint64_t stride = (static_cast<uint64_t>(width) * (bpp / 8) + 3) & ~uint64_t{3};
  const uint64_t bytes = stride * static_cast<uint64_t>(height);
  // The division gives height back only when the multiplication did not wrap; the second test caps
  // a block at half of what size_t can hold.
  if (bytes / stride != static_cast<uint64_t>(height) || bytes > SIZE_MAX / 2)
    return Fail(ctx, IMG_ERR_TOO_LARGE, "image too large for this machine");
  void* bits = std::malloc(static_cast<size_t>(bytes));
  if (!bits)
    return Fail(ctx, IMG_ERR_NO_MEMORY, "cannot allocate " + std::to_string(bytes) + " bytes");
  {
    std::lock_guard lock(StoreMutex());
    // The block is recorded before the handle is filled, so ReleaseBitmap and IsLoaded recognise
    // it from here on.
    Store()[bits] = Block{static_cast<size_t>(bytes)};
  }
  // Clearing first leaves the palette and palette count zero; an 8-bit image's palette is the
  // caller's to fill.
  ClearBitmap(out);
  out->width = static_cast<int32_t>(width);
  out->height = static_cast<int32_t>(height);
  out->bitsPerPixel = bpp;
  out->colorOrder = IMG_ORDER_BGR;
  out->sourceBitsPerPixel = bpp;
  out->stride = static_cast<size_t>(stride);
  out->bits = static_cast<uint8_t*>(bits);
  return IMG_SUCCESS;
}

void ReleaseBitmap(ImgBitmap* bitmap) {
  bool owned = false;
  {
    std::lock_guard lock(StoreMutex());
    // erase returns 1 only for a block this store handed out and has not yet released, so a
    // repeated release frees nothing.
    owned = Store().erase(bitmap->bits) == 1;
  }
  if (owned) std::free(bitmap->bits);
  // The handle is emptied whether or not its block was freed.
  ClearBitmap(bitmap);
}

bool IsLoaded(const ImgBitmap* bitmap) {
  if (!bitmap->bits) return false;
  size_t bytes = 0;
  {
    std::lock_guard lock(StoreMutex());
    auto it = Store().find(bitmap->bits);
    if (it == Store().end()) return false;
    bytes = it->second.bytes;
  }
  // The remaining checks read only the handle, so they run after the lock is released.
  if (bitmap->width <= 0 || bitmap->height <= 0) return false;
  if (bitmap->bitsPerPixel != 8 && bitmap->bitsPerPixel != 24) return false;
  if (bitmap->bitsPerPixel == 8 && (bitmap->paletteCount == 0 || bitmap->paletteCount > 256))
    return false;
  if (bitmap->colorOrder != IMG_ORDER_BGR && bitmap->colorOrder != IMG_ORDER_RGB) return false;
  const uint64_t row = static_cast<uint64_t>(bitmap->width) * (bitmap->bitsPerPixel / 8);
  // The handle is live only if its rows fit the block: a 10-pixel 24-bit image needs a stride of
  // at least 30 and stride times height within the recorded bytes.
  return bitmap->stride >= row &&
         static_cast<uint64_t>(bitmap->stride) * static_cast<uint64_t>(bitmap->height) <= bytes;
}

}  // namespace imaging
