// The library's C entry points: argument checks, and no exception past this file.
#include "imaging/imaging.h"

#include <unistd.h>

#include <new>
#include <string>

#include "imaging/atomic_file.h"
#include "imaging/bitmap_store.h"
#include "imaging/bmp_reader.h"
#include "imaging/bmp_writer.h"
#include "imaging/depth_convert.h"
#include "imaging/errors.h"
#include "imaging/file_input.h"
#include "imaging/tiff_reader.h"
#include "trace/trace.h"

namespace imaging {
namespace {

// Runs one call with the caller's context, or with the defaults when there is none.
template <typename F>
int Guarded(ImgContext* given, F&& body) {
  // A zeroed context for each call: the default size limit, and a detail that is discarded when
  // the caller gave none.
  ImgContext defaults{};
  ImgContext& ctx = given ? *given : defaults;
  // Emptied before the body runs, so a success leaves the detail empty, as ImgContext promises.
  ClearDetail(ctx);
  try {
    return body(ctx);
  } catch (const std::bad_alloc&) {
    return Fail(ctx, IMG_ERR_NO_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return Fail(ctx, IMG_ERR_NO_MEMORY, e.what());
  }
}

// Applies load's depth and colour order to a freshly decoded image.
ImgResult Adapt(ImgContext& ctx, ImgBitmap* img, int bpp, int order) {
  ImgBitmap other;
  ImgResult rc = IMG_SUCCESS;
  // Only an 8-bit image is expanded for 24. A request for 24 on a 24-bit image takes the last
  // branch and is kept as it is.
  if (bpp == 24 && img->bitsPerPixel == 8) {
    rc = ExpandToTrueColour(ctx, *img, &other);
  } else if (bpp == 8 || bpp == 4 || bpp == 1) {
    // 1, 4 and 8 bits give 2, 16 and 256 colours.
    const unsigned colours = 1u << bpp;
    // Reduction happens only when the image has too many colours. Asking for 4 bits on an 8-bit
    // image with 12 entries keeps it; with 200 entries it is mapped to at most 16.
    if (img->bitsPerPixel == 24 || img->paletteCount > colours)
      rc = ReduceColours(ctx, *img, colours, &other);
    else
      bpp = 0;
  } else {
    bpp = 0;
  }
  if (rc != IMG_SUCCESS) return rc;
  // A nonzero bpp here means other holds the converted copy; the decoded pixels are released and
  // the handle takes the copy's fields.
  if (bpp != 0) {
    ReleaseBitmap(img);
    *img = other;
  }
  // The swap runs after any conversion, so it sees the final depth; only a 24-bit result asked for
  // in RGB order is touched.
  if (order == IMG_ORDER_RGB && img->bitsPerPixel == 24) SwapRedBlue(img);
  return IMG_SUCCESS;
}

ImgResult Load(ImgContext& ctx, const char* fileName, ImgBitmap* bitmap, int bpp, int order,
               int options) {
  if (!bitmap) return Fail(ctx, IMG_ERR_BAD_ARGUMENT, "no bitmap handle");
  // Cleared before any other check, so every later failure leaves a handle that holds no image and
  // that free accepts.
  ClearBitmap(bitmap);
  if (!fileName || !*fileName) return Fail(ctx, IMG_ERR_BAD_ARGUMENT, "no file name");
  if (bpp != 0 && bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24)
    return Fail(ctx, IMG_ERR_UNSUPPORTED_DEPTH, "cannot load at " + std::to_string(bpp) + " bits");
  if (order != IMG_ORDER_DEFAULT && order != IMG_ORDER_BGR && order != IMG_ORDER_RGB)
    return Fail(ctx, IMG_ERR_BAD_ARGUMENT, "unknown colour order " + std::to_string(order));
  if (options != 0) return Fail(ctx, IMG_ERR_BAD_ARGUMENT, "unknown load options");
  int fd = -1;
  ImgResult rc = OpenForRead(ctx, fileName, &fd);
  if (rc != IMG_SUCCESS) return rc;
  FileFormat format;
  rc = SniffFormat(ctx, fd, &format);
  if (rc != IMG_SUCCESS) {
    // The descriptor is closed here when the format is not recognised.
    close(fd);
    return rc;
  }
  ImgBitmap img;
  rc = format == FileFormat::kTiff ? ReadTiff(ctx, fd, fileName, &img) : ReadBmp(ctx, fd, &img);
  if (rc != IMG_SUCCESS) return rc;
  try {
    rc = Adapt(ctx, &img, bpp, order);
  } catch (...) {
    ReleaseBitmap(&img);
    throw;
  }
  if (rc != IMG_SUCCESS) {
    ReleaseBitmap(&img);
    return rc;
  }
  *bitmap = img;
  return IMG_SUCCESS;
}

ImgResult Save(ImgContext& ctx, const char* fileName, ImgBitmap* bitmap, int format, int bpp,
               int options) {
  if (!bitmap) return Fail(ctx, IMG_ERR_BAD_ARGUMENT, "no bitmap handle");
  if (!fileName || !*fileName) return Fail(ctx, IMG_ERR_BAD_ARGUMENT, "no file name");
  if (!IsLoaded(bitmap)) return Fail(ctx, IMG_ERR_NOT_LOADED, "the handle holds no image");
  if (format != IMG_FORMAT_BMP)
    return Fail(ctx, IMG_ERR_UNSUPPORTED_FORMAT, "cannot save format " + std::to_string(format));
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24)
    return Fail(ctx, IMG_ERR_UNSUPPORTED_DEPTH, "cannot save at " + std::to_string(bpp) + " bits");
  if (options != 0) return Fail(ctx, IMG_ERR_BAD_ARGUMENT, "unknown save options");
  AtomicFile file(ctx);
  ImgResult rc = file.Open(fileName);
  if (rc != IMG_SUCCESS) return rc;
  // Commit is reached only after a successful write; the early returns leave the file uncommitted.
  rc = WriteBmp(ctx, file.fd(), *bitmap, bpp);
  if (rc != IMG_SUCCESS) return rc;
  return file.Commit();
}

}  // namespace
}  // namespace imaging

extern "C" int ImgLoadBitmapEx(ImgContext* context, const char* fileName, ImgBitmap* bitmap,
                               int bitsPerPixel, int colorOrder, int loadOptions) {
  // A call without a context still has its detail, for the I/O trace: the callers say
  // less about what was wrong with the file.
  ImgContext own{};
  // Giving Guarded a context of our own, never null, keeps the detail readable here after the
  // call.
  ImgContext* ctx = context ? context : &own;
  int rc = imaging::Guarded(ctx, [&](ImgContext& c) {
    return imaging::Load(c, fileName, bitmap, bitsPerPixel, colorOrder, loadOptions);
  });
  // The trace line reads: cannot load NAME, then the result text, then ': detail' when the detail
  // is not empty.
  if (rc != IMG_SUCCESS && trace::On())
    trace::Line("imaging", std::string("cannot load ") + (fileName ? fileName : "(no name)") +
                               ": " + ImgErrorText(rc) + (*ctx->detail ? ": " : "") + ctx->detail);
  return rc;
}

extern "C" int ImgLoadBitmap(const char* fileName, ImgBitmap* bitmap, int bitsPerPixel,
                             int colorOrder, int loadOptions) {
  return ImgLoadBitmapEx(nullptr, fileName, bitmap, bitsPerPixel, colorOrder, loadOptions);
}

// The quality factor does not apply to bitmap files, which are lossless.
extern "C" int ImgSaveBitmapEx(ImgContext* context, const char* fileName, ImgBitmap* bitmap,
                               int format, int bitsPerPixel, int qualityFactor, int saveOptions) {
  return imaging::Guarded(context, [&](ImgContext& ctx) {
    return imaging::Save(ctx, fileName, bitmap, format, bitsPerPixel, saveOptions);
  });
}

extern "C" int ImgSaveBitmap(const char* fileName, ImgBitmap* bitmap, int format, int bitsPerPixel,
                             int qualityFactor, int saveOptions) {
  return ImgSaveBitmapEx(nullptr, fileName, bitmap, format, bitsPerPixel, qualityFactor,
                         saveOptions);
}

// A null handle is refused without touching any context; any other handle is released and emptied.
extern "C" int ImgFreeBitmap(ImgBitmap* bitmap) {
  if (!bitmap) return IMG_ERR_BAD_ARGUMENT;
  imaging::ReleaseBitmap(bitmap);
  return IMG_SUCCESS;
}
