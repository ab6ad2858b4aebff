// Per-user settings: text values by application, section and key, kept in the class
// registry at HKEY_CURRENT_USER\Software\<application>\<section>, value <key>.
// An application may hold backslashes (key levels); a section may hold '/' (one key).
#pragma once

#include <string>
#include <string_view>

#include "com/base.h"

namespace settings {

// The stored text, or `defaultValue` when the value is absent. A failure of the store
// (not a missing value) returns its code with the thread's error information set.
HRESULT GetSetting(std::string_view application, std::string_view section,
                   std::string_view key, std::string* value,
                   std::string_view defaultValue = {});
// Creates or replaces the value; durable when it returns S_OK. Texts are UTF-8.
HRESULT SaveSetting(std::string_view application, std::string_view section,
                    std::string_view key, std::string_view value);

}  // namespace settings
