// The add-in's two ways of running a routine's steps. In report mode a failing step ends
// the routine: Step throws StepError, and the routine's try/catch is its handler. In ignore
// mode a failing step is abandoned, its failure becomes the pending error (replacing any
// earlier one), and the routine goes on, testing Pending() where it needs to.
#pragma once

#include <string>

#include "com/base.h"

struct StepError {
  HRESULT number;
  std::string description;
};

class ErrorMode {
 public:
  // A new helper is in report mode with nothing pending.
  void Report();  // enter report mode; clears the pending error
  void Ignore();  // enter ignore mode; clears the pending error
  bool Reporting() const { return reporting_; }

  // S_OK and S_FALSE (any success) pass: true. A failure takes its description from the
  // thread's error information (taken, so it cannot be mistaken for a later failure's), or
  // the result's own text when there is none; then it is thrown in report mode, or becomes
  // the pending error in ignore mode (false).
  bool Step(HRESULT hr);
  // A failure found another way (not a result with error information): handled as Step
  // handles one.
  void Note(HRESULT hr, std::string description);

  bool Pending() const { return FAILED(pendingNumber_); }
  HRESULT PendingNumber() const { return pendingNumber_; }
  const std::string& PendingDescription() const { return pendingDescription_; }

 private:
  void Clear();

  bool reporting_ = true;
  HRESULT pendingNumber_ = S_OK;
  std::string pendingDescription_;
};

// The description that goes with a failed result: the thread's error information, taken,
// when there is some for this result; else the result's own text.
std::string DescribeFailure(HRESULT hr);
