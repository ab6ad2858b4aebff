#include "capture/modTempFileName.h"

#include "com/strings.h"
#include "os/os.h"
#include "shared/error_mode.h"

namespace {

constexpr DWORD kBufferLength = os::MAX_PATH;
constexpr char kFallbackFile[] = "~qrlSV.tmp";

// The system's calls take narrow texts in its code page; the add-in's texts are UTF-8.
std::string ToSystem(const std::string& utf8) { return com::ToCodePage(com::Utf8ToUtf16(utf8)); }
std::string FromSystem(const std::string& narrow) {
  return com::Utf16ToUtf8(com::FromCodePage(narrow));
}

}  // namespace

namespace temp_file_name {

std::string FallbackName(const std::string& folder) {
  std::string name = folder;
  if (name.empty() || name.back() != os::kPathSeparator) name += os::kPathSeparator;
  return name + kFallbackFile;
}

}  // namespace temp_file_name

std::string MakeTempFileName(std::string& prefix) {
  std::string pathBuffer(kBufferLength, ' ');
  // Taken as a signed count: anything not above zero means no temporary folder.
  auto count = static_cast<LONG>(GetTempPathA(kBufferLength, pathBuffer.data()));
  if (count <= 0) return {};
  // A folder too long for the buffer leaves it blank; the blank buffer is then refused below.
  std::string folder =
      count > static_cast<LONG>(kBufferLength) ? pathBuffer : pathBuffer.substr(0, count);

  std::string nameBuffer(kBufferLength, ' ');
  std::string narrowPrefix = ToSystem(prefix);
  auto made = static_cast<LONG>(
      GetTempFileNameA(folder.c_str(), narrowPrefix.c_str(), 0, nameBuffer.data()));
  std::size_t end = nameBuffer.find('\0');
  if (made < 1 || end == std::string::npos) {
    std::string own = os::ModuleFolder(reinterpret_cast<const void*>(&MakeTempFileName));
    if (own.empty()) throw StepError{E_FAIL, "The folder of the add-in's library cannot be found"};
    return FromSystem(temp_file_name::FallbackName(own));
  }
  return FromSystem(nameBuffer.substr(0, end));
}
