/*
 * Records why a call failed. Fail copies a message into the context's fixed detail buffer and
 * hands back the result it was given, so a caller can return it in one line. Cut adds the standard
 * text for a file shorter than its own structure, and ImgErrorText gives each result a fixed text.
 */
#include "imaging/errors.h"

#include <algorithm>
#include <cstring>

namespace imaging {

ImgResult Fail(ImgContext& context, ImgResult result, std::string_view detail) {
  // One byte is kept for the terminator: with IMG_DETAIL_SIZE 512, at most 511 bytes are copied.
  size_t n = std::min(detail.size(), sizeof context.detail - 1);
  // Cut between characters, not inside one (UTF-8 continuation bytes are 10xxxxxx).
  if (n < detail.size())
    while (n > 0 && (static_cast<unsigned char>(detail[n]) & 0xC0) == 0x80) --n;
  // If the cut lands on a continuation byte, n steps back onto the lead byte of that character,
  // which is then left out with its tail.
  std::memcpy(context.detail, detail.data(), n);
  context.detail[n] = '\0';
  return result;
}

std::string CutAt(std::string_view what, uint64_t at, uint64_t of) {
  return std::string(what) + " cut at byte " + std::to_string(at) + " of " + std::to_string(of);
}

ImgResult Cut(ImgContext& context, std::string_view what, uint64_t at, uint64_t of) {
  return Fail(context, IMG_ERR_CORRUPT, CutAt(what, at, of));
}

void ClearDetail(ImgContext& context) { context.detail[0] = '\0'; }

uint64_t MaxPixels(const ImgContext& context) {
  // 0 selects IMG_DEFAULT_MAX_PIXELS.
  return context.maxPixels ? context.maxPixels : IMG_DEFAULT_MAX_PIXELS;
}

}  // namespace imaging

// No default case: the compiler names a result left out.
extern "C" const char* ImgErrorText(int result) {
  // A value outside the enum matches no case and gets "Unknown error".
  switch (static_cast<ImgResult>(result)) {
    case IMG_SUCCESS:
      return "Success";
    case IMG_ERR_BAD_ARGUMENT:
      return "Invalid argument";
    case IMG_ERR_FILE_NOT_FOUND:
      return "File not found";
    case IMG_ERR_CANNOT_READ:
      return "Cannot read the file";
    case IMG_ERR_NOT_AN_IMAGE:
      return "Not an image file this library reads";
    case IMG_ERR_CORRUPT:
      return "Corrupt or truncated image";
    case IMG_ERR_UNSUPPORTED_DEPTH:
      return "Unsupported image depth";
    case IMG_ERR_TOO_LARGE:
      return "Image too large";
    case IMG_ERR_NO_MEMORY:
      return "Out of memory";
    case IMG_ERR_CANNOT_WRITE:
      return "Cannot write the file";
    case IMG_ERR_UNSUPPORTED_FORMAT:
      return "Unsupported file format";
    case IMG_ERR_NOT_LOADED:
      return "No image loaded";
  }
  return "Unknown error";
}
