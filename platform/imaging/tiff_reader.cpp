/*
 * Decodes the first image of a TIFF file through libtiff into an 8-bit indexed or 24-bit BGR
 * bitmap. ReadTiff opens the descriptor with handlers that gather libtiff's messages into a
 * Reading, reads the layout tags, and lets ChoosePath pick a path. The direct path converts grey,
 * palette or RGB samples row by row through ConvertRow, from strips or tiles. Everything else
 * libtiff can render goes through its RGBA renderer. Messages gathered while decoding turn a
 * finished read into a corruption failure, and each corruption failure is then checked against the
 * file size so a truncated file is told by where it is cut.
 */
#include "imaging/tiff_reader.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmap_store.h"
#include "imaging/errors.h"
#include "imaging/tiff_structure.h"

namespace imaging {
namespace {

// One file's reading: the caller's context, the file's size, and what libtiff said (nothing
// reaches standard error).
struct Reading {
  explicit Reading(ImgContext& context) : ctx(context) {}
  ImgContext& ctx;
  uint64_t fileSize = 0;
  std::string errors;
  std::string warnings;
  // Set by ReadTiff only once decoding starts, so Fax warnings raised while the directory is read
  // do not count as damage.
  bool decoding = false;
  bool decodeDamage = false;  // the fax decoders report damaged data only as warnings
};

// Formats one libtiff message into a 512-byte buffer, so longer ones are cut short. It is appended
// with "; " between messages and "module: " in front when libtiff names a module.
void Append(std::string* to, const char* module, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  if (!to->empty()) *to += "; ";
  if (module && *module) {
    *to += module;
    *to += ": ";
  }
  *to += buf;
}

// Returning non-zero tells libtiff the message was handled, so it is not passed on to its global
// handler.
int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  Append(&static_cast<Reading*>(user)->errors, module, fmt, ap);
  return 1;
}

int OnWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* d = static_cast<Reading*>(user);
  Append(&d->warnings, module, fmt, ap);
  // Only warnings from Fax-named modules during decoding mark damage; other warnings stay plain
  // text for Corrupt to quote.
  if (d->decoding && module && std::strncmp(module, "Fax", 3) == 0) d->decodeDamage = true;
  return 1;
}

// Closes the TIFF on every return path of ReadTiff once the open has succeeded.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// ChoosePath sets indexed and may turn photometric from YCbCr into RGB, so later steps must use
// the Layout as it stands after that call.
struct Layout {
  uint32_t width = 0, height = 0;
  uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  bool indexed = false;  // grey or palette into 8-bit indices; otherwise RGB into BGR
};

// Scales a 16-bit sample to 8 bits with rounding: 32768 gives (32768*255+32767)/65535 = 128, and
// 65535 gives exactly 255. The product stays below 2^24, so the unsigned arithmetic cannot
// overflow.
uint8_t From16(uint16_t v) { return static_cast<uint8_t>((v * 255u + 32767u) / 65535u); }

// Converts one decoded row (or the part of one plane) into output pixels. For separate
// planes, plane names the sample the row holds; for contiguous ones it is -1.
void ConvertRow(const Layout& l, const uint8_t* raw, int plane, uint8_t* out, uint32_t count) {
  // Contiguous pixels are spp samples apart and only the first sample (or first three for RGB) is
  // used, so extra samples such as alpha are skipped. A separate plane holds one sample per pixel.
  const uint32_t step = plane < 0 ? l.spp : 1;
  if (l.indexed) {
    if (l.bps == 8) {
      for (uint32_t x = 0; x < count; ++x) out[x] = raw[x * step];
    } else if (l.bps == 16) {
      auto* s = reinterpret_cast<const uint16_t*>(raw);
      for (uint32_t x = 0; x < count; ++x) out[x] = From16(s[x * step]);
    } else {
      // Sub-byte samples are packed from the most significant bit. With bps 2 and step 1, pixel 5
      // starts at bit 10, so it is byte 1 shifted right by 8-2-2 = 4 and masked with 3.
      const unsigned mask = (1u << l.bps) - 1;
      for (uint32_t x = 0; x < count; ++x) {
        const size_t bit = static_cast<size_t>(x) * step * l.bps;
        out[x] = static_cast<uint8_t>((raw[bit >> 3] >> (8 - l.bps - (bit & 7))) & mask);
      }
    }
    return;
  }
  if (plane >= 0) {  // one of R, G, B into its place in B, G, R
    // Plane 0 (red) lands in byte 2 and plane 2 (blue) in byte 0; each plane's pass leaves the
    // other two bytes of every pixel to the other passes.
    uint8_t* o = out + (2 - plane);
    if (l.bps == 8) {
      for (uint32_t x = 0; x < count; ++x) o[3 * x] = raw[x];
    } else {
      auto* s = reinterpret_cast<const uint16_t*>(raw);
      for (uint32_t x = 0; x < count; ++x) o[3 * x] = From16(s[x]);
    }
    return;
  }
  // Contiguous RGB is swapped into BGR order, one pixel of step samples at a time.
  if (l.bps == 8) {
    for (uint32_t x = 0; x < count; ++x, raw += step, out += 3) {
      out[0] = raw[2];
      out[1] = raw[1];
      out[2] = raw[0];
    }
  } else {
    auto* s = reinterpret_cast<const uint16_t*>(raw);
    for (uint32_t x = 0; x < count; ++x, s += step, out += 3) {
      out[0] = From16(s[2]);
      out[1] = From16(s[1]);
      out[2] = From16(s[0]);
    }
  }
}

// Bounds what a lying header can make us or libtiff allocate in one go: a decoding buffer
// never needs more than a whole image at the deepest layout, plus room for libtiff's own.
uint64_t MaxDecodeBuffer(const ImgContext& ctx) {
  // The bound is handed to libtiff as a signed tmsize_t, so it is capped at half of INT64_MAX. A
  // limit of 100 million pixels gives 800 MB plus 64 MiB.
  return std::min<uint64_t>(MaxPixels(ctx) * 8 + (64u << 20), INT64_MAX / 2);
}

ImgResult TooLarge(Reading& d, const char* what, uint64_t bytes) {
  return Fail(d.ctx, IMG_ERR_TOO_LARGE,
              std::string(what) + " of " + std::to_string(bytes) + " bytes exceeds the size limit");
}

// Adds libtiff's collected errors to the message, or its warnings when there are no errors.
ImgResult Corrupt(Reading& d, std::string text) {
  if (!d.errors.empty())
    text += ": " + d.errors;
  else if (!d.warnings.empty())
    text += ": " + d.warnings;
  return Fail(d.ctx, IMG_ERR_CORRUPT, text);
}

// Planes that carry output: every sample for contiguous data, the colour ones otherwise.
int PlanesToRead(const Layout& l) {
  // Separate indexed data reads only plane 0, the grey or palette sample, so extra-sample planes
  // are never decoded.
  if (l.planar == PLANARCONFIG_CONTIG) return 1;
  return l.indexed ? 1 : 3;
}

// Reads every row of one plane before moving to the next, because libtiff's scanline interface
// wants the rows of a separate plane in order.
ImgResult ReadStrips(TIFF* tif, const Layout& l, Reading& d, ImgBitmap* img) {
  // For separate planes this is the size of one sample's row, which is what a single
  // TIFFReadScanline call fills.
  const tmsize_t lineSize = TIFFScanlineSize(tif);
  if (lineSize <= 0) return Corrupt(d, "bad scanline size");
  if (static_cast<uint64_t>(lineSize) > MaxDecodeBuffer(d.ctx))
    return TooLarge(d, "a row", lineSize);
  std::vector<uint8_t> line(static_cast<size_t>(lineSize) + 8);
  const bool separate = l.planar == PLANARCONFIG_SEPARATE;
  for (int p = 0; p < PlanesToRead(l); ++p) {
    for (uint32_t y = 0; y < l.height; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, static_cast<uint16_t>(p)) < 0)
        return Corrupt(d, "cannot decode the image data");
      ConvertRow(l, line.data(), separate ? p : -1, img->bits + y * img->stride, l.width);
    }
  }
  return IMG_SUCCESS;
}

ImgResult ReadTiles(TIFF* tif, const Layout& l, Reading& d, ImgBitmap* img) {
  uint32_t tw = 0, th = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
  const tmsize_t tileSize = TIFFTileSize(tif);
  const tmsize_t tileRow = TIFFTileRowSize(tif);
  // Row r of a tile starts at r*tileRow, so tileRow*th must fit in tileSize or the last rows would
  // be read past the buffer.
  if (tw == 0 || th == 0 || tileSize <= 0 || tileRow <= 0 ||
      static_cast<uint64_t>(tileRow) * th > static_cast<uint64_t>(tileSize))
    return Corrupt(d, "bad tile layout");
  // A tile may be larger than the image, but not larger than what we would hold for one.
  if (static_cast<uint64_t>(tw) * th > MaxPixels(d.ctx) ||
      static_cast<uint64_t>(tileSize) > MaxDecodeBuffer(d.ctx))
    return TooLarge(d, "a tile", static_cast<uint64_t>(tileSize));
  std::vector<uint8_t> tile(static_cast<size_t>(tileSize) + 8);
  const bool separate = l.planar == PLANARCONFIG_SEPARATE;
  const size_t outBytes = l.indexed ? 1 : 3;
  for (int p = 0; p < PlanesToRead(l); ++p) {
    // Tiles cover the image in a grid from the top left, and edge tiles are clipped. With width
    // 1000 and 256-wide tiles, x0 = 768 leaves cols = 232.
    for (uint32_t y0 = 0; y0 < l.height; y0 += th) {
      for (uint32_t x0 = 0; x0 < l.width; x0 += tw) {
        // Turns the pixel position and plane into the tile number that TIFFReadEncodedTile wants.
        const ttile_t t = TIFFComputeTile(tif, x0, y0, 0, static_cast<uint16_t>(p));
        if (TIFFReadEncodedTile(tif, t, tile.data(), tileSize) < 0)
          return Corrupt(d, "cannot decode the image data");
        const uint32_t cols = std::min(tw, l.width - x0);
        const uint32_t rows = std::min(th, l.height - y0);
        for (uint32_t r = 0; r < rows; ++r)
          ConvertRow(l, tile.data() + r * static_cast<size_t>(tileRow), separate ? p : -1,
                     img->bits + (y0 + r) * img->stride + x0 * outBytes, cols);
      }
    }
  }
  return IMG_SUCCESS;
}

// Any other photometric or depth that libtiff can render (YCbCr, CMYK, CIE Lab, odd
// depths): through its RGBA renderer, a band of rows at a time.
ImgResult ReadThroughRgba(TIFF* tif, const Layout& l, Reading& d, ImgBitmap* img) {
  char emsg[1024] = "";
  TIFFRGBAImage rgba;
  // The third argument makes the renderer stop at the first error, and emsg then holds its reason.
  if (!TIFFRGBAImageBegin(&rgba, tif, 1, emsg)) return Corrupt(d, emsg);
  // With top-left orientation, buffer row 0 is the top row of the band, so rows copy straight into
  // the bitmap.
  rgba.req_orientation = ORIENTATION_TOPLEFT;
  // Bands follow the file's own grouping: one tile row when tiled, otherwise at least 64 rows or
  // one strip if that is taller, then clamped to [1, height]. Rowsperstrip 16 gives 64 rows, and
  // 1000 in a 300-row image gives 300.
  uint32_t band = 64;
  if (TIFFIsTiled(tif)) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
  } else {
    uint32_t rps = l.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    band = std::max(band, rps);
  }
  band = std::clamp<uint32_t>(band, 1, l.height);
  std::vector<uint32_t> buf;
  ImgResult rc = IMG_SUCCESS;
  // An allocation failure becomes a result instead of an exception. The loop then does not run,
  // and TIFFRGBAImageEnd still releases the renderer.
  try {
    buf.resize(static_cast<size_t>(l.width) * band);
  } catch (const std::bad_alloc&) {
    rc = Fail(d.ctx, IMG_ERR_NO_MEMORY, "no memory for the decoding buffer");
  }
  for (uint32_t y0 = 0; rc == IMG_SUCCESS && y0 < l.height; y0 += band) {
    const uint32_t rows = std::min(band, l.height - y0);
    rgba.row_offset = static_cast<int>(y0);
    rgba.col_offset = 0;
    if (!TIFFRGBAImageGet(&rgba, buf.data(), l.width, rows)) {
      rc = Corrupt(d, "cannot decode the image data");
      break;
    }
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t* s = buf.data() + static_cast<size_t>(r) * l.width;
      uint8_t* o = img->bits + (y0 + r) * img->stride;
      for (uint32_t x = 0; x < l.width; ++x, o += 3) {
        // Unpacks the renderer's packed pixel into B, G, R order; alpha is dropped.
        o[0] = static_cast<uint8_t>(TIFFGetB(s[x]));
        o[1] = static_cast<uint8_t>(TIFFGetG(s[x]));
        o[2] = static_cast<uint8_t>(TIFFGetR(s[x]));
      }
    }
  }
  TIFFRGBAImageEnd(&rgba);
  return rc;
}

void FillPalette(TIFF* tif, const Layout& l, ImgBitmap* img) {
  // ConvertRow scales 16-bit grey down to 8 bits, so depths of 8 or more get 256 entries and lower
  // depths get 2^bps.
  const unsigned bits = l.bps >= 8 ? 8 : l.bps;
  const unsigned n = 1u << bits;
  img->paletteCount = n;
  uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (l.photometric == PHOTOMETRIC_PALETTE && TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
    // Some writers store 8-bit values in the 16-bit colour map.
    bool eightBit = true;
    // If every entry is below 256 the map is taken as already 8-bit; otherwise only the high byte
    // of each 16-bit value is kept.
    for (unsigned i = 0; i < n; ++i)
      if (r[i] >= 256 || g[i] >= 256 || b[i] >= 256) eightBit = false;
    const int shift = eightBit ? 0 : 8;
    for (unsigned i = 0; i < n; ++i)
      img->palette[i] =
          ImgRgbQuad{static_cast<uint8_t>(b[i] >> shift), static_cast<uint8_t>(g[i] >> shift),
                     static_cast<uint8_t>(r[i] >> shift), 0};
    return;
  }
  const bool white = l.photometric == PHOTOMETRIC_MINISWHITE;
  for (unsigned i = 0; i < n; ++i) {
    // Builds a grey ramp spread evenly over 0..255: bps 2 gives 0, 85, 170, 255, reversed when 0
    // means white.
    uint8_t v = static_cast<uint8_t>(i * 255 / (n - 1));
    if (white) v = static_cast<uint8_t>(255 - v);
    img->palette[i] = ImgRgbQuad{v, v, v, 0};
  }
}

// A decoding failure in a file shorter than its strips or tiles say is told as the cut
// it is: "image data cut at byte <size> of <end>: <what libtiff said>".
ImgResult TellWhereCut(TIFF* tif, Reading& d) {
  const uint64_t end = ImageDataEnd(tif);
  // When the strips or tiles end within the file, the failure is damage rather than a cut, and the
  // code returns with the message already recorded.
  if (end <= d.fileSize) return IMG_ERR_CORRUPT;
  // The earlier message from ctx.detail follows the cut position, as for a 5000-byte file whose
  // data end at 9000.
  return Fail(d.ctx, IMG_ERR_CORRUPT, CutAt("image data", d.fileSize, end) + ": " + d.ctx.detail);
}

enum class Path { kDirect, kRgba, kNone };

// Fills l.indexed and picks a path. Grey of 1, 2, 4, 8 or 16 bits and palettes of up to 8 bits
// become indices, and 8- or 16-bit RGB goes direct. Anything else goes to the RGBA renderer, but
// only if the renderer accepts it.
Path ChoosePath(TIFF* tif, Layout& l) {
  uint16_t format = SAMPLEFORMAT_UINT, extra = 0;
  uint16_t* extraTypes = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
  // Void samples are read as unsigned integers; signed or floating samples never take the direct
  // path.
  const bool uintSamples = format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID;
  // Extra samples such as alpha do not count as colour, so grey plus alpha still has one colour
  // sample.
  const int colour = l.spp - extra;
  if (uintSamples &&
      (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE)) {
    if (colour == 1 && (l.bps == 1 || l.bps == 2 || l.bps == 4 || l.bps == 8 || l.bps == 16)) {
      l.indexed = true;
      return Path::kDirect;
    }
  }
  if (uintSamples && l.photometric == PHOTOMETRIC_PALETTE && colour == 1 &&
      (l.bps == 1 || l.bps == 2 || l.bps == 4 || l.bps == 8)) {
    l.indexed = true;
    return Path::kDirect;
  }
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (l.photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG &&
      l.planar == PLANARCONFIG_CONTIG && l.bps == 8) {
    // libjpeg converts to RGB for us.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // Rewriting photometric lets the RGB test below accept the data, so the direct path reads
    // three 8-bit samples per pixel.
    l.photometric = PHOTOMETRIC_RGB;
  }
  if (uintSamples && l.photometric == PHOTOMETRIC_RGB && colour >= 3 &&
      (l.bps == 8 || l.bps == 16)) {
    l.indexed = false;
    return Path::kDirect;
  }
  char emsg[1024];
  if (TIFFRGBAImageOK(tif, emsg)) return Path::kRgba;
  return Path::kNone;
}

}  // namespace

ImgResult ReadTiff(ImgContext& ctx, int fd, const char* name, ImgBitmap* out) {
  Reading d(ctx);
  struct stat st;
  if (fstat(fd, &st) == 0) d.fileSize = static_cast<uint64_t>(st.st_size);
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) {
    close(fd);
    return Fail(ctx, IMG_ERR_NO_MEMORY, "cannot allocate libtiff options");
  }
  // Both handlers receive &d. Because d is declared before tif, it outlives every libtiff call
  // that may report through it.
  TIFFOpenOptionsSetErrorHandlerExtR(opts, OnError, &d);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, OnWarning, &d);
  // Caps any single allocation libtiff makes at the same bound this reader uses for its own
  // buffers.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(MaxDecodeBuffer(ctx)));
  // "m": plain reads rather than a mapping, so a file cut short under us is an error.
  TiffPtr tif(TIFFFdOpenExt(fd, name, "rm", opts));
  // The options are needed only by the open call, so they can be freed straight after it.
  TIFFOpenOptionsFree(opts);
  if (!tif) {
    // The header and first directory are measured from the descriptor before it is closed, so a
    // short file can be told apart from a malformed one.
    const StructureEnd cut = FirstDirectoryEnd(fd);
    close(fd);
    if (cut.end > d.fileSize) return Corrupt(d, CutAt(cut.what, d.fileSize, cut.end));
    return Corrupt(d, "cannot read the TIFF header");
  }
  Layout l;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &l.bps);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &l.spp);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &l.planar);
  // Without a photometric tag, three or more samples are taken as RGB and fewer as grey.
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &l.photometric))
    l.photometric = l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  if (l.width == 0 || l.height == 0) return Corrupt(d, "image has no pixels");

  const Path path = ChoosePath(tif.get(), l);
  if (path == Path::kNone) {
    char emsg[1024] = "";
    // Called again only to get the renderer's reason into emsg; the errors it collected are
    // dropped because the message is built here.
    TIFFRGBAImageOK(tif.get(), emsg);
    d.errors.clear();
    return Fail(ctx, IMG_ERR_UNSUPPORTED_DEPTH,
                std::string("unsupported TIFF layout (") + std::to_string(l.bps) +
                    " bits per sample, " + std::to_string(l.spp) + " samples per pixel, " +
                    "photometric " + std::to_string(l.photometric) + "): " + emsg);
  }
  ImgBitmap img;
  ImgResult rc = AllocateBitmap(ctx, l.width, l.height, l.indexed ? 8 : 24, &img);
  if (rc != IMG_SUCCESS) return rc;
  // Records the source depth per pixel: the sample depth for indexed output, and the bits of all
  // samples for RGB.
  img.sourceBitsPerPixel = l.indexed ? l.bps : l.bps * l.spp;
  if (l.indexed) FillPalette(tif.get(), l, &img);

  // Drops messages from opening and reading the directory, so only those raised while decoding
  // count as damage. Warnings are kept as a fallback detail for Corrupt.
  d.errors.clear();
  d.decoding = true;
  if (path == Path::kRgba)
    rc = ReadThroughRgba(tif.get(), l, d, &img);
  else if (TIFFIsTiled(tif.get()))
    rc = ReadTiles(tif.get(), l, d, &img);
  else
    rc = ReadStrips(tif.get(), l, d, &img);
  // A read can return success while libtiff still logged errors or a fax decoder flagged damage;
  // either makes the image corrupt.
  if (rc == IMG_SUCCESS && (!d.errors.empty() || d.decodeDamage))
    rc = Corrupt(d, "damaged image data");
  // Every corruption is checked against the file size, so a truncated file is told as a cut.
  if (rc == IMG_ERR_CORRUPT) rc = TellWhereCut(tif.get(), d);
  if (rc != IMG_SUCCESS) {
    // The bitmap is released on failure, which leaves *out untouched.
    ReleaseBitmap(&img);
    return rc;
  }
  *out = img;
  return IMG_SUCCESS;
}

}  // namespace imaging
