// The screen capture: the analyzer saves its display as a TIFF file, the file comes back
// over the session in blocks, lands in a temporary file and is converted there into an
// 8-bit Windows bitmap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "InstrumentIO.h"
#include "com/ptr.h"

// Runs the whole capture on `Session` (left open). `ImagePath` becomes a new temporary file
// name first, and keeps it on every outcome; `Failed` becomes true on failure and is never
// set false. A failure shows one message box and yields S_OK; only a failure to put the
// session back after it (no session at all, say) escapes: that result, with its error
// information set, and no message box.
HRESULT CaptureScreenImage(com::ComPtr<InstrumentSession>& Session, std::string& ImagePath,
                           VARIANT_BOOL& Failed);

// Writes the bytes as the whole content of the file at `ImagePath` (created when missing,
// cut to their length when longer; a link there is refused). `Failed` becomes true when the
// file cannot be written; no message.
void WriteImageFile(const std::string& ImagePath, const std::vector<std::uint8_t>& ImageBytes,
                    VARIANT_BOOL& Failed);

// Converts the TIFF file at `ImagePath` in place into a bitmap through a converter object of
// its own. Handles no error: the failure (error information set where there is some) is
// the result.
HRESULT ConvertImageFile(const std::string& ImagePath);
