// A fresh, empty temporary file for a capture's image, named by the operating system.
#pragma once

#include <string>

// The full path of a new, empty file in the user's temporary folder whose name begins with
// the first three characters of `prefix`. When the system cannot make one, the fixed name
// "~qrlSV.tmp" in the folder of the component's own library (no file is made for it). An
// empty result when the system reports no temporary folder. `prefix` is left as it is.
// Throws StepError (shared/error_mode.h) when the component's folder cannot be told.
std::string MakeTempFileName(std::string& prefix);

namespace temp_file_name {
// The fallback name in `folder`: one separator between them, none added after a folder
// that already ends in one (the root).
std::string FallbackName(const std::string& folder);
}  // namespace temp_file_name
