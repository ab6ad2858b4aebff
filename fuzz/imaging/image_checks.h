// Checks shared by the imaging targets: what a loaded bitmap must look like, and a save and
// reload that must give the same colours back.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/imaging.h"

namespace imaging_fuzz {

// The input held in a memory-backed file; the path names it.
std::string HoldInFile(const uint8_t* data, size_t size);

// Depth, palette and pixel indices within their bounds.
void CheckBitmap(const ImgBitmap& b, const std::string& what);

// Saves a small image as a 24-bit bitmap file and loads it again: same size, same colours.
void CheckSavedAgain(const ImgBitmap& b, const std::string& what);

// Makes the folder that saved copies go to.
void Initialize();

// The context every load and save of the targets goes through: a size limit that keeps
// every accepted image small enough to fuzz quickly.
ImgContext& Context();

}  // namespace imaging_fuzz
