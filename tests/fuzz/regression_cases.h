// Inputs that once made a fuzz target fail, kept so that the ordinary tests run them.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "com/typelib_model.h"

namespace fuzz_regression {

struct Case {
  const char* target;  // as in fuzz_seeds::Targets()
  const char* name;
  const char* fault;  // what went wrong before the fix
  std::function<std::string()> input;
};

const std::vector<Case>& Cases();

// A type library with one dual interface whose only member is a property put with these
// parameters.
std::string PutOnlyLibrary(std::vector<com::tlb::Param> params);

// How gtest names a case in its messages.
void PrintTo(const Case& c, std::ostream* os);

}  // namespace fuzz_regression
