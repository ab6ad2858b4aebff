#include "settings/settings.h"

#include "com/errorinfo.h"
#include "com/registry.h"

namespace settings {
namespace {

constexpr char kSource[] = "Settings";

// Each part names a key level or a value: an empty one would silently address the
// level above.
HRESULT CheckNames(std::string_view application, std::string_view section, std::string_view key) {
  const char* missing = application.empty() ? "application"
                        : section.empty()   ? "section"
                        : key.empty()       ? "key"
                                            : nullptr;
  if (!missing) return S_OK;
  return com::SetError(E_INVALIDARG, std::string("settings: the ") + missing + " name is empty",
                       kSource);
}

std::string KeyPath(std::string_view application, std::string_view section) {
  std::string path = "HKEY_CURRENT_USER\\Software\\";
  path.append(application).append("\\").append(section);
  return path;
}

HRESULT Failure(LONG code, const std::string& what) {
  HRESULT hr = HRESULT_FROM_WIN32(static_cast<uint32_t>(code));
  return com::SetError(hr, "settings: cannot " + what + ": " + com::registry::LastErrorText(),
                       kSource);
}

}  // namespace

HRESULT GetSetting(std::string_view application, std::string_view section, std::string_view key,
                   std::string* value, std::string_view defaultValue) {
  if (!value) return com::SetError(E_POINTER, "settings: no place for the value", kSource);
  if (HRESULT hr = CheckNames(application, section, key); FAILED(hr)) return hr;
  std::string path = KeyPath(application, section), text;
  LONG r = com::registry::GetText(path, std::string(key), &text);
  if (r == ERROR_FILE_NOT_FOUND) {  // the key or the value is absent
    value->assign(defaultValue);
    return S_OK;
  }
  if (r != ERROR_SUCCESS) return Failure(r, "read '" + std::string(key) + "' of " + path);
  *value = std::move(text);
  return S_OK;
}

HRESULT SaveSetting(std::string_view application, std::string_view section, std::string_view key,
                    std::string_view value) {
  if (HRESULT hr = CheckNames(application, section, key); FAILED(hr)) return hr;
  // Stored text ends at its first zero: a value holding one would come back cut short.
  if (value.find('\0') != std::string_view::npos)
    return com::SetError(E_INVALIDARG,
                         "settings: the value of '" + std::string(key) + "' holds a zero character",
                         kSource);
  std::string path = KeyPath(application, section);
  // One registry transaction: committed (and visible to every process) when it returns.
  LONG r = com::registry::SetText(path, std::string(key), std::string(value));
  if (r != ERROR_SUCCESS) return Failure(r, "write '" + std::string(key) + "' of " + path);
  return S_OK;
}

}  // namespace settings
