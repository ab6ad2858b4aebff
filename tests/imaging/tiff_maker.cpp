/*
 * Builds TIFF test files in three ways. WriteTiff drives libtiff from a TiffLayout, asks the
 * sample callback for every value, packs the values into scanlines or tiles at the layout's depth,
 * and writes one directory per page. It returns an empty string on success, else an error message.
 * MakeRawTiff assembles a little-endian one-strip grey file byte by byte, with tag values exactly
 * as given. SetLongTag patches an entry of such a file's first directory in place.
 */
#include "tiff_maker.h"

#include <tiffio.h>

#include <cstring>
#include <memory>

namespace imaging_test {

std::string WriteTiff(const std::string& path, const TiffLayout& s, const SampleFn& sample) {
  // The libtiff mode letters "b" and "l" choose big- or little-endian byte order for the whole
  // file.
  TIFF* tif = TIFFOpen(path.c_str(), s.bigEndian ? "wb" : "wl");
  if (!tif) return "cannot create " + path;
  // The guard closes the file on every return, including the error returns inside the page loop.
  std::unique_ptr<TIFF, void (*)(TIFF*)> guard(tif, [](TIFF* t) { TIFFClose(t); });
  for (int page = 0; page < s.pages; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
    // A predictor of 1 means none, so the tag is written only for other values.
    if (s.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
    if (s.extraSamples) {
      std::vector<uint16_t> kinds(s.extraSamples, EXTRASAMPLE_UNASSALPHA);
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, s.extraSamples, kinds.data());
    }
    if (!s.colormap.empty()) {
      // The colormap vector holds the red, green and blue tables back to back, each 2^bps long.
      // For example, bps 4 gives n = 16, so green starts at 16 and blue at 32.
      const size_t n = size_t{1} << s.bps;
      TIFFSetField(tif, TIFFTAG_COLORMAP, s.colormap.data(), s.colormap.data() + n,
                   s.colormap.data() + 2 * n);
    }
    // Subfile type and page number are written only when there is more than one page.
    if (s.pages > 1) {
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFSetField(tif, TIFFTAG_PAGENUMBER, page, s.pages);
    }
    const bool separate = s.planar == PLANARCONFIG_SEPARATE;
    // Contiguous data is one plane holding spp samples per pixel. Separate data is spp planes
    // holding one sample each.
    const uint32_t perPlane = separate ? 1 : s.spp;
    const uint32_t planes = separate ? s.spp : 1;
    // Packs samples of columns [x0, x0 + n) of row y, plane p, into out.
    auto packRow = [&](uint32_t y, uint32_t x0, uint32_t n, uint32_t p, uint8_t* out,
                       size_t bytes) {
      // The buffer must start zeroed because sub-byte depths OR their bits into it.
      std::memset(out, 0, bytes);
      for (uint32_t x = 0; x < n; ++x) {
        for (uint32_t k = 0; k < perPlane; ++k) {
          const uint32_t sampleIndex = separate ? p : k;
          // Columns and rows past the image edge, such as tile padding, get 0. The page index is
          // added so that each page's pixels differ, and the sum is truncated to the sample width
          // when stored.
          const uint32_t v = (x0 + x < s.width && y < s.height)
                                 ? sample(x0 + x, y, sampleIndex) + page  // pages differ
                                 : 0;
          const size_t i = static_cast<size_t>(x) * perPlane + k;
          if (s.bps == 16) {
            reinterpret_cast<uint16_t*>(out)[i] = static_cast<uint16_t>(v);
          } else if (s.bps == 8) {
            out[i] = static_cast<uint8_t>(v);
          } else {
            // Sub-byte samples are packed from the most significant bit down. For example, with
            // bps 4 and i = 3 the sample starts at bit 12, so it goes in byte 1 with shift 8 - 4 -
            // 4 = 0, the low nibble.
            const size_t bit = i * s.bps;
            const unsigned mask = (1u << s.bps) - 1;
            out[bit / 8] |= static_cast<uint8_t>((v & mask) << (8 - s.bps - bit % 8));
          }
        }
      }
    };
    if (s.tiled) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tileSize);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tileSize);
      const tmsize_t tileBytes = TIFFTileSize(tif);
      const tmsize_t rowBytes = TIFFTileRowSize(tif);
      std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
      for (uint32_t p = 0; p < planes; ++p)
        for (uint32_t y0 = 0; y0 < s.height; y0 += s.tileSize)
          for (uint32_t x0 = 0; x0 < s.width; x0 += s.tileSize) {
            // Every row of a tile is packed at the full tileSize width. Rows below the image come
            // out zero from packRow.
            for (uint32_t r = 0; r < s.tileSize; ++r)
              packRow(y0 + r, x0, s.tileSize, p, tile.data() + r * rowBytes,
                      static_cast<size_t>(rowBytes));
            // In separate planar mode the plane index p selects the sample, matching sampleIndex
            // in packRow.
            if (TIFFWriteTile(tif, tile.data(), x0, y0, 0, static_cast<uint16_t>(p)) < 0)
              return "TIFFWriteTile failed";
          }
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
      const tmsize_t lineBytes = TIFFScanlineSize(tif);
      std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
      for (uint32_t p = 0; p < planes; ++p)
        for (uint32_t y = 0; y < s.height; ++y) {
          packRow(y, 0, s.width, p, line.data(), line.size());
          if (TIFFWriteScanline(tif, line.data(), y, static_cast<uint16_t>(p)) < 0)
            return "TIFFWriteScanline failed";
        }
    }
    // Writing the directory finishes this page, so the next iteration's tags describe a new page.
    if (!TIFFWriteDirectory(tif)) return "TIFFWriteDirectory failed";
  }
  return "";
}

namespace {
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
}  // namespace

std::vector<uint8_t> MakeRawTiff(const RawTiff& t) {
  std::vector<uint8_t> b{'I', 'I', 42, 0};
  // With writePixels false the pixel data is left out and the directory follows the header
  // directly. With the defaults, 8 * 8 * 8 / 8 = 64 bytes puts the directory at offset 72.
  const uint32_t pixelBytes = t.writePixels ? t.width * t.height * t.bps / 8 : 0;
  const uint32_t ifd = 8 + pixelBytes;
  Put32(b, ifd);
  // The pixel bytes are i * 7, truncated to 8 bits.
  for (uint32_t i = 0; i < pixelBytes; ++i) b.push_back(static_cast<uint8_t>(i * 7));
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  // Tags are listed in ascending order, as TIFF directories require. A stripOffset or
  // stripByteCount of 0 falls back to offset 8 and width * height * bps / 8 bytes.
  const Entry entries[] = {
      {256, 4, t.width},
      {257, 4, t.height},
      {258, 3, t.bps},
      {259, 3, 1},
      {262, 3, 1},
      {273, 4, t.stripOffset ? t.stripOffset : 8},
      {277, 3, 1},
      {278, 4, t.height},
      {279, 4, t.stripByteCount ? t.stripByteCount : t.width * t.height * t.bps / 8},
  };
  Put16(b, static_cast<uint16_t>(std::size(entries)));
  for (const Entry& e : entries) {
    Put16(b, e.tag);
    Put16(b, e.type);
    // Each entry has a count of 1. A SHORT (type 3) value fills the first two bytes of the 4-byte
    // value field, and the rest is padded with 0.
    Put32(b, 1);
    if (e.type == 3) {
      Put16(b, static_cast<uint16_t>(e.value));
      Put16(b, 0);
    } else {
      Put32(b, e.value);
    }
  }
  // A next-directory offset of 0 ends the directory chain.
  Put32(b, 0);
  return b;
}

bool SetLongTag(std::vector<uint8_t>& f, uint16_t tag, uint32_t value) {
  // get reads n bytes little-endian. Because it uses f.at, an offset past the end throws
  // std::out_of_range instead of returning false.
  auto get = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | f.at(at + i);
    return v;
  };
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
  };
  // The first directory's offset is stored at byte 4. Entries are 12 bytes each and follow the
  // directory's 2-byte entry count.
  const size_t ifd = get(4, 4);
  for (uint32_t i = 0, n = get(ifd, 2); i < n; ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (get(entry, 2) != tag) continue;
    // Type 4 is LONG, so any SHORT or multi-valued entry becomes a single 32-bit value.
    put(entry + 2, 4, 2), put(entry + 4, 1, 4), put(entry + 8, value, 4);  // LONG, count 1
    return true;
  }
  return false;
}

}  // namespace imaging_test
