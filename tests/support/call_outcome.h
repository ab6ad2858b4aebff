// A component call's result together with the description its error information gave.
#pragma once

#include <string>

#include "com/errorinfo.h"
#include "com/strings.h"

namespace testsupport {

struct Failure {
  HRESULT hr = S_OK;
  std::string description;
};

// The result of a call with its error information taken.
inline Failure Outcome(HRESULT hr) {
  Failure f;
  f.hr = hr;
  if (FAILED(hr)) f.description = com::Utf16ToUtf8(com::TakeError(hr).description);
  return f;
}

}  // namespace testsupport
