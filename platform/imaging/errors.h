// Failures as the library's parts report them: a result, and its detail in the caller's
// context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "imaging/imaging.h"

namespace imaging {

// Writes the detail of a failure into the context (cut to fit) and returns the result.
ImgResult Fail(ImgContext& context, ImgResult result, std::string_view detail);

// A file shorter than its own structure says: "<what> cut at byte <at> of <of>".
std::string CutAt(std::string_view what, uint64_t at, uint64_t of);
// That detail, and the file is corrupt.
ImgResult Cut(ImgContext& context, std::string_view what, uint64_t at, uint64_t of);

// Empties the context's detail at the start of a call.
void ClearDetail(ImgContext& context);

// Load's size limit in pixels: the context's, else the default.
uint64_t MaxPixels(const ImgContext& context);

}  // namespace imaging
