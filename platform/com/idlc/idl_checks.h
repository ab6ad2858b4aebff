// The checks that need a whole declaration or the whole library: automation signatures,
// then bases, method-table slots, DISPIDs and cross references.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "com/typelib_model.h"

namespace idlc {

// What the grammar read, with where each part was, for the checks that come after it.
struct Declarations {
  std::string file;
  std::vector<com::tlb::TypeEntry> types;
  std::set<std::string> explicitIds;                  // "Interface.Method" with an [id]
  std::map<std::string, int> typeLine;                // type -> its line
  std::map<std::string, std::vector<int>> funcLines;  // interface -> its methods' lines
};

// Fails (ParseError) on a method that automation cannot call as declared.
void CheckSignature(const std::string& file, const com::tlb::Function& f, int line);

// Completes the declarations into the library's types, or fails on the first inconsistency.
void Resolve(Declarations& d, com::tlb::Library* lib);

}  // namespace idlc
