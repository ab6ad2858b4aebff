// Replacing a file atomically: write a temporary file in the target's folder, then rename
// it over the target. Until Commit succeeds the target is untouched, and the temporary
// file never outlives the object.
#pragma once

#include <string>

#include "imaging/imaging.h"

namespace imaging {

class AtomicFile {
 public:
  // Failures are told in the context.
  explicit AtomicFile(ImgContext& ctx) : ctx_(ctx) {}
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Checks the target and creates the temporary file. IMG_SUCCESS or a failure.
  ImgResult Open(const char* target);
  int fd() const { return fd_; }
  // Closes and renames the temporary file over the target; when that replaces a file that
  // holds data, the new data reaches the disk first.
  ImgResult Commit();

 private:
  ImgContext& ctx_;
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  int mode_ = -1;  // the replaced file's permissions, kept on the new one
  bool replacesData_ = false;
};

}  // namespace imaging
