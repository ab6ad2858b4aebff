// A script's session calls run on one session over a connection, as the link targets (VXI-11,
// HiSLIP) share them. Each call's error must be one the library documents, no reply passes
// the limit, and a lost link stays lost; the outcomes are kept so that two runs of one input
// can be compared.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com/base.h"
#include "framing_input.h"
#include "instrument_io/connection.h"

namespace framing_fuzz {

struct Outcome {
  int call;  // a Call, or -1 for opening the link
  HRESULT error = S_OK;
  std::string bytes;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

struct StepHooks {
  // What a write sends.
  std::function<std::string(const Step&)> command = [](const Step&) { return "READ?"; };
  // Called before each call, to arm a fault of the link for it.
  std::function<void(Call)> arm = [](Call) {};
  // Further checks of a text reply.
  std::function<void(const std::string&)> checkText = [](const std::string&) {};
  int timeoutMs = 2000;
};

std::vector<Outcome> RunSteps(const std::vector<Step>& steps,
                              const std::shared_ptr<instrument_io::Connection>& connection,
                              const StepHooks& hooks);

bool KnownError(HRESULT hr);
std::string Describe(const std::vector<Outcome>& outcomes);

}  // namespace framing_fuzz
