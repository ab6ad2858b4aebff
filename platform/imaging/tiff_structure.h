// Where a TIFF file's parts end, as the file itself says: to tell a file that is cut short
// from one that is damaged, and say where.
#pragma once

#include <tiffio.h>

#include <cstdint>

namespace imaging {

// Where the header or the first directory ends, as the header and the directory's entry
// count say; `what` names the part, and an end of 0 means it cannot be told.
struct StructureEnd {
  const char* what;
  uint64_t end;
};
StructureEnd FirstDirectoryEnd(int fd);

// Where the last strip or tile of the open image ends; 0 when none says.
uint64_t ImageDataEnd(TIFF* tif);

}  // namespace imaging
