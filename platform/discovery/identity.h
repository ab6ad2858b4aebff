// What an instrument's "*idn?" answer says, and whether it names an accepted model.
#pragma once

#include <string>
#include <vector>

namespace discovery {

// "<maker>,<model>,<serial number>,<firmware>", each field trimmed; missing ones empty.
struct Identity {
  std::string maker, model, serial, firmware;
};

Identity ParseIdentity(const std::string& answer);

// Whether the model is one of `models`, ignoring case (ASCII) and blanks around either.
// An empty list accepts any instrument that names a model.
bool IsSupported(const Identity& identity, const std::vector<std::string>& models);

// "QUORELL 7613B (serial number SIM0001, firmware 1.0)", leaving out what is missing.
std::string Describe(const Identity& identity);

// "7612A, 7613B".
std::string JoinModels(const std::vector<std::string>& models);

}  // namespace discovery
