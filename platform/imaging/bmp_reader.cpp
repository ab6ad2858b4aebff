/*
 * Decodes an uncompressed or bit-field Windows bitmap from an open descriptor into a bitmap from
 * the store. ReadBmp reads the file header and the info header (the 12-byte OS/2 form or 40 to 124
 * bytes) in one read, checks every size against the file length and the pixel limit, then
 * allocates an 8-bit bitmap for palette images or a 24-bit BGR one for the rest. The palette is
 * read next, then the pixel rows in chunks of about 1 MiB, each converted and stored top-down.
 * Each failure after allocation releases the bitmap, and FdCloser closes the descriptor on every
 * return.
 */
#include "imaging/bmp_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/bitmap_store.h"
#include "imaging/errors.h"

namespace imaging {
namespace {

// Little-endian reads; U32 casts the top byte first so that its shift by 24 is done unsigned.
uint32_t U16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads exactly n bytes at offset; false on a short file or an I/O error.
bool ReadAt(int fd, void* buf, size_t n, uint64_t offset) {
  // pread may return fewer bytes than asked, so the loop goes on from where it stopped and retries
  // when interrupted by a signal.
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    const ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // A zero return is end of file: the file is shorter than offset plus n.
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

// One colour channel of a 16- or 32-bit pixel, given by its mask.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  // shift is the position of the mask's lowest set bit and max the channel's largest value: mask
  // 0x03E0 gives shift 5 and max 31.
  explicit Channel(uint32_t m) : mask(m) {
    if (m) {
      shift = std::countr_zero(m);
      max = m >> shift;
    }
  }
  uint8_t Get(uint32_t px) const {
    // A zero mask reads as 0 instead of dividing by zero.
    if (!max) return 0;
    // Scales to 0..255 with rounding: a 5-bit value of 16 gives (16 * 255 + 15) / 31 = 132.
    return static_cast<uint8_t>(((uint64_t{(px & mask) >> shift}) * 255u + max / 2) / max);
  }
};

// The two compression methods this reader accepts.
constexpr uint32_t kRgb = 0, kBitfields = 3;

// Closes fd when ReadBmp returns, on every path.
struct FdCloser {
  int fd;
  ~FdCloser() { close(fd); }
};

}  // namespace

ImgResult ReadBmp(ImgContext& ctx, int fd, ImgBitmap* out) {
  FdCloser closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(ctx, IMG_ERR_CANNOT_READ, std::strerror(errno));
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

  // Room for the 14-byte file header, the largest info header and 16 bytes more; zero-filled so
  // that what a short file lacks reads as zero.
  uint8_t head[14 + 124 + 16] = {};
  // 26 bytes is the file header plus the smallest, 12-byte, info header.
  if (fileSize < 14 + 12) return Cut(ctx, "bitmap header", fileSize, 14 + 12);
  // Only as much as the file holds is read, so a file smaller than head does not fail here.
  if (!ReadAt(fd, head, std::min<uint64_t>(sizeof head, fileSize), 0))
    return Fail(ctx, IMG_ERR_CORRUPT, "cannot read the bitmap header");
  const uint32_t pixelOffset = U32(head + 10);
  const uint32_t infoSize = U32(head + 14);
  const uint8_t* info = head + 14;
  int64_t width, height;
  uint32_t bpp, compression = kRgb, colorsUsed = 0;
  size_t paletteEntry = 4;
  // The 12-byte header has 16-bit unsigned sizes, 3-byte palette entries and no compression field,
  // so compression stays kRgb.
  if (infoSize == 12) {  // OS/2 core header
    width = U16(info + 4);
    height = U16(info + 6);  // unsigned, and always bottom-up
    bpp = U16(info + 10);
    paletteEntry = 3;
  } else if (infoSize >= 40 && infoSize <= 124) {
    width = static_cast<int32_t>(U32(info + 4));
    height = static_cast<int32_t>(U32(info + 8));
    bpp = U16(info + 14);
    compression = U32(info + 16);
    colorsUsed = U32(info + 32);
  } else {
    return Fail(ctx, IMG_ERR_CORRUPT, "unknown bitmap header size " + std::to_string(infoSize));
  }
  // The header's claimed size is checked against the file only now, since that size was itself
  // read from the file.
  if (14ull + infoSize > fileSize) return Cut(ctx, "bitmap header", fileSize, 14ull + infoSize);
  const bool topDown = height < 0;
  height = topDown ? -height : height;
  if (width <= 0 || height <= 0) return Fail(ctx, IMG_ERR_CORRUPT, "bitmap has no pixels");
  if (compression != kRgb && compression != kBitfields)
    return Fail(ctx, IMG_ERR_UNSUPPORTED_DEPTH,
                "compressed bitmaps (method " + std::to_string(compression) + ") not supported");
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return Fail(ctx, IMG_ERR_UNSUPPORTED_DEPTH, std::to_string(bpp) + "-bit bitmaps not supported");
  // Bit fields describe channels inside a 16- or 32-bit pixel, so they are refused at other
  // depths.
  if (compression == kBitfields && bpp != 16 && bpp != 32)
    return Fail(ctx, IMG_ERR_CORRUPT, "bit fields on a " + std::to_string(bpp) + "-bit bitmap");

  // Masks follow a 40-byte header, and sit inside the larger ones.
  uint64_t tableStart = 14ull + infoSize;
  // Masks used without bit fields: 5-5-5 for 16 bits, 8-8-8 for 32 bits.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bpp == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (compression == kBitfields) {
    uint8_t m[12];
    // Headers of 52 bytes or more hold the three masks at offset 40; after a 40-byte header they
    // follow it, and the header ends 12 bytes later.
    if (infoSize >= 52) {
      std::memcpy(m, info + 40, 12);
    } else {
      if (!ReadAt(fd, m, 12, tableStart)) return Cut(ctx, "bit fields", fileSize, tableStart + 12);
      tableStart += 12;
    }
    for (int i = 0; i < 3; ++i) masks[i] = U32(m + 4 * i);
  }

  // Rows are padded to four bytes: 10 pixels at 4 bits is 40 bits, rounded up to 64 bits, so 8
  // bytes.
  const uint64_t rowBytes = ((static_cast<uint64_t>(width) * bpp + 31) / 32) * 4;
  // An absurd header is "too large", not "cut".
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > MaxPixels(ctx))
    return Fail(ctx, IMG_ERR_TOO_LARGE,
                std::to_string(width) + "x" + std::to_string(height) + " exceeds the limit of " +
                    std::to_string(MaxPixels(ctx)) + " pixels");
  // Pixels must start after the header and masks; this also keeps pixelOffset - tableStart below
  // from wrapping.
  if (pixelOffset < tableStart)
    return Fail(ctx, IMG_ERR_CORRUPT,
                "bitmap pixel data at byte " + std::to_string(pixelOffset) +
                    " lies inside the header, which ends at byte " + std::to_string(tableStart));
  // The whole pixel area must lie within the file before anything is allocated.
  const uint64_t pixelEnd = pixelOffset + rowBytes * static_cast<uint64_t>(height);
  if (pixelEnd > fileSize) return Cut(ctx, "bitmap pixel data", fileSize, pixelEnd);

  ImgBitmap img;
  // Palette images widen to one byte per index; 16, 24 and 32 bits all become 24-bit BGR.
  ImgResult rc = AllocateBitmap(ctx, width, height, bpp <= 8 ? 8 : 24, &img);
  if (rc != IMG_SUCCESS) return rc;
  img.sourceBitsPerPixel = static_cast<int32_t>(bpp);
  if (bpp <= 8) {
    const uint32_t n = 1u << bpp;
    // A count of 0 means a full table; a larger one is capped: 4 bits with a count of 300 reads 16
    // entries.
    const uint32_t stored = colorsUsed ? std::min(colorsUsed, n) : n;
    uint8_t table[256 * 4] = {};
    // The stored palette must fit between the end of the header and the start of the pixels.
    if (pixelOffset - tableStart < stored * paletteEntry) {
      ReleaseBitmap(&img);
      return Fail(ctx, IMG_ERR_CORRUPT,
                  "a palette of " + std::to_string(stored) + " colours from byte " +
                      std::to_string(tableStart) + " runs into the pixel data at byte " +
                      std::to_string(pixelOffset));
    }
    if (!ReadAt(fd, table, stored * paletteEntry, tableStart)) {
      ReleaseBitmap(&img);
      return Cut(ctx, "bitmap palette", fileSize, tableStart + stored * paletteEntry);
    }
    img.paletteCount = n;  // entries the file leaves out are black
    for (uint32_t i = 0; i < stored; ++i) {
      const uint8_t* e = table + i * paletteEntry;
      // Entries are stored blue, green, red, the same field order as the quad, so nothing is
      // swapped.
      img.palette[i] = ImgRgbQuad{e[0], e[1], e[2], 0};
    }
  }

  const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
  // About 1 MiB at a time, and no more than the image.
  const size_t chunkRows = static_cast<size_t>(std::max<uint64_t>(
      1, std::min<uint64_t>(static_cast<uint64_t>(height), (1u << 20) / rowBytes)));
  std::vector<uint8_t> buf;
  try {
    // A failed allocation of the read buffer is reported as lack of memory rather than leaving
    // ReadBmp as an exception.
    buf.resize(chunkRows * rowBytes);
  } catch (const std::bad_alloc&) {
    ReleaseBitmap(&img);
    return Fail(ctx, IMG_ERR_NO_MEMORY, "no memory for the read buffer");
  }
  for (int64_t first = 0; first < height; first += static_cast<int64_t>(chunkRows)) {
    const size_t rows = static_cast<size_t>(std::min<int64_t>(chunkRows, height - first));
    // The earlier size check makes a failure here an I/O error or a file that shrank after fstat.
    if (!ReadAt(fd, buf.data(), rows * rowBytes, pixelOffset + first * rowBytes)) {
      ReleaseBitmap(&img);
      return Fail(ctx, IMG_ERR_CORRUPT,
                  "bitmap pixel data cut short while reading at byte " +
                      std::to_string(pixelOffset + first * rowBytes));
    }
    for (size_t r = 0; r < rows; ++r) {
      const int64_t fileRow = first + static_cast<int64_t>(r);
      // A bottom-up file stores the last image row first: file row 0 goes to y = height - 1.
      const int64_t y = topDown ? fileRow : height - 1 - fileRow;
      const uint8_t* s = buf.data() + r * rowBytes;
      uint8_t* o = img.bits + static_cast<size_t>(y) * img.stride;
      if (bpp == 8) {
        std::memcpy(o, s, static_cast<size_t>(width));
      } else if (bpp < 8) {
        const unsigned mask = (1u << bpp) - 1;
        for (int64_t x = 0; x < width; ++x) {
          const uint64_t bit = static_cast<uint64_t>(x) * bpp;
          // Pixels are packed from the most significant bit: at 4 bits, x = 3 starts at bit 12, in
          // byte 1, shifted right by 8 - 4 - 4 = 0, so it is the low nibble.
          o[x] = static_cast<uint8_t>((s[bit >> 3] >> (8 - bpp - (bit & 7))) & mask);
        }
      } else if (bpp == 24) {
        // 24-bit rows are already blue, green, red, the output's order.
        std::memcpy(o, s, static_cast<size_t>(width) * 3);
      } else {
        for (int64_t x = 0; x < width; ++x, o += 3) {
          // 16- and 32-bit pixels are split by the masks and written blue, green, red.
          const uint32_t px = bpp == 16 ? U16(s + 2 * x) : U32(s + 4 * x);
          o[0] = blue.Get(px);
          o[1] = green.Get(px);
          o[2] = red.Get(px);
        }
      }
    }
  }
  *out = img;
  return IMG_SUCCESS;
}

}  // namespace imaging
