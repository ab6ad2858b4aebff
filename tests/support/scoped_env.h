// Sets or clears an environment variable for the object's lifetime, and puts it back as it
// was afterwards (set to its old value, or absent).
#pragma once

#include <optional>
#include <string>

namespace testsupport {

class ScopedEnv {
 public:
  // A value of nullopt clears the variable.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testsupport
