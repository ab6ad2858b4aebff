#include "shared/error_mode.h"

#include <utility>

#include "com/errorinfo.h"
#include "com/strings.h"

std::string DescribeFailure(HRESULT hr) {
  com::ErrorDescription info = com::TakeError(hr);
  // Information that names another number was left behind by an earlier call.
  if (info.description.empty() || info.number != hr) return com::ResultText(hr);
  return com::Utf16ToUtf8(info.description);
}

void ErrorMode::Clear() {
  pendingNumber_ = S_OK;
  pendingDescription_.clear();
}

void ErrorMode::Report() {
  reporting_ = true;
  Clear();
}

void ErrorMode::Ignore() {
  reporting_ = false;
  Clear();
}

bool ErrorMode::Step(HRESULT hr) {
  if (SUCCEEDED(hr)) return true;
  Note(hr, DescribeFailure(hr));
  return false;
}

void ErrorMode::Note(HRESULT hr, std::string description) {
  if (SUCCEEDED(hr)) hr = E_FAIL;  // a noted failure is never taken for success
  if (reporting_) throw StepError{hr, std::move(description)};
  pendingNumber_ = hr;
  pendingDescription_ = std::move(description);
}
