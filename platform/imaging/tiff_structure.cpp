/*
 * Works out, from the offsets a TIFF file itself stores, where its header or first directory and
 * its image data end, so those ends can be compared with the file size.
 */
#include "imaging/tiff_structure.h"

#include <unistd.h>

#include <algorithm>

namespace imaging {

StructureEnd FirstDirectoryEnd(int fd) {
  uint8_t head[16] = {};
  const ssize_t got = pread(fd, head, sizeof head, 0);
  // Any byte other than 'I' is read as big-endian, and get assembles n bytes in that order.
  const bool little = head[0] == 'I';
  auto get = [&](const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t{p[little ? i : n - 1 - i]} << (8 * i);
    return v;
  };
  const bool big = get(head + 2, 2) == 43;  // BigTIFF: 8-byte offsets and counts
  if (got < (big ? 16 : 8)) return {"TIFF header", big ? 16u : 8u};
  const uint64_t at = big ? get(head + 8, 8) : get(head + 4, 4);
  const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, linkBytes = big ? 8 : 4;
  uint8_t count[8] = {};
  if (at > UINT64_MAX / 2 || pread(fd, count, countBytes, static_cast<off_t>(at)) != countBytes)
    return {"TIFF directory", at > UINT64_MAX / 2 ? 0 : at + countBytes};
  const uint64_t entries = get(count, countBytes);
  if (entries > UINT32_MAX) return {"TIFF directory", 0};
  // Classic TIFF with the directory at offset 8 and 10 entries ends at 8 + 2 + 10*12 + 4 = 134.
  return {"TIFF directory", at + countBytes + entries * entryBytes + linkBytes};
}

uint64_t ImageDataEnd(TIFF* tif) {
  uint64_t end = 0;
  const uint32_t count = TIFFNumberOfStrips(tif);  // tiles when the image is tiled
  for (uint32_t i = 0; i < count; ++i) {
    int err = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
    const uint64_t bytes = err ? 0 : TIFFGetStrileByteCountWithErr(tif, i, &err);
    // Strips with lookup errors, zero byte counts or an end past UINT64_MAX are skipped.
    if (!err && bytes > 0 && offset <= UINT64_MAX - bytes) end = std::max(end, offset + bytes);
  }
  return end;
}

}  // namespace imaging
