// settings_probe get APPLICATION SECTION KEY [DEFAULT]: prints the value.
// settings_probe set APPLICATION SECTION KEY VALUE [--kill]: writes it; --kill ends the
// process with SIGKILL as soon as the write returns, before any orderly exit.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "com/errorinfo.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "get") == 0) {
    std::string value;
    HRESULT hr = settings::GetSetting(argv[2], argv[3], argv[4], &value, argc > 5 ? argv[5] : "");
    if (FAILED(hr)) {
      std::fprintf(stderr, "%s\n", com::FormatResult(hr).c_str());
      return 1;
    }
    std::fwrite(value.data(), 1, value.size(), stdout);
    return 0;
  }
  if (argc >= 6 && std::strcmp(argv[1], "set") == 0) {
    HRESULT hr = settings::SaveSetting(argv[2], argv[3], argv[4], argv[5]);
    if (FAILED(hr)) {
      std::fprintf(stderr, "%s\n", com::FormatResult(hr).c_str());
      return 1;
    }
    if (argc > 6 && std::strcmp(argv[6], "--kill") == 0) raise(SIGKILL);
    return 0;
  }
  std::fprintf(
      stderr,
      "usage: settings_probe get APP SECTION KEY [DEFAULT] | set APP SECTION KEY VALUE [--kill]\n");
  return 2;
}
