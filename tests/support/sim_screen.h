// The analyzer's screen as analyzer-sim draws it, and whether a captured picture shows it
// exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The screen the simulator draws with `options` (model, size, ...), rendered into the TIFF
// file `tiff`: 0xRRGGBB per pixel, top row first; empty when it could not be made or read.
std::vector<uint32_t> SimScreen(const std::string& tiff,
                                const std::vector<std::string>& options = {});

// Empty when the picture file shows exactly `screen`; else what differs (or that it cannot
// be read).
std::string DiffersFromScreen(const std::string& file, const std::vector<uint32_t>& screen);

}  // namespace testsupport
