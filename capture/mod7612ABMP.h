// The screen capture: the analyzer saves its display as a TIFF file, the file comes back
// over the session in blocks, lands in a temporary file and is converted there into an
// 8-bit Windows bitmap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "InstrumentIO.h"
#include "com/ptr.h"

// Runs the whole capture on `Session`, which stays open.
// - `ImagePath`: a new temporary file name, set first and kept on every outcome.
// - `Failed`: set true on failure, never set false.
// - A failure shows one message box and returns S_OK.
// - Only a failure to put the session back afterwards (no session at all, say) is returned,
//   with error information and no message box.
HRESULT CaptureScreenImage(com::ComPtr<InstrumentSession>& Session, std::string& ImagePath,
                           VARIANT_BOOL& Failed);

// Writes the bytes as the whole content of the file at `ImagePath`.
// - The file is created when missing and cut to their length when longer; a link is refused.
// - `Failed` becomes true when the file cannot be written; no message.
void WriteImageFile(const std::string& ImagePath, const std::vector<std::uint8_t>& ImageBytes,
                    VARIANT_BOOL& Failed);

// Converts the TIFF file at `ImagePath` in place into a bitmap through a converter object of
// its own. A failure is the result (with error information where there is some); nothing
// is shown.
HRESULT ConvertImageFile(const std::string& ImagePath);
