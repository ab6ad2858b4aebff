// scrivo's commands for terminals and scripts: capture, list, register, unregister.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace host {

inline constexpr char kDefaultProgId[] = "Tavenor.IScrivo";

// Exit statuses of `scrivo capture`.
inline constexpr int kCaptured = 0;   // cancel False (and --out written)
inline constexpr int kNoPicture = 1;  // cancel True, a request failed, or --out failed
inline constexpr int kUnusable = 2;   // bad arguments or --out, or no add-in to ask

// scrivo capture [--batch] [--set NAME=VALUE]... [--out FILE] [--trace FILE]
//                [--interval SECONDS] [--frames N] [PROGID]
// Prints cancel=, BMPfilePath=, ModifiedMenuName=, DataType=, ActionType= lines on `out`
// for each request and one-line reasons on `err`. The caller has made the Qt application.
int CaptureCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// scrivo list: "ProgID<TAB>MenuName<TAB>SupportedInstruments<TAB>Version" per add-in.
int ListCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// scrivo register / unregister: the component libraries named in `componentsFile` (one
// file name a line, in `libraryDir`), each through its own DllRegisterServer or
// DllUnregisterServer; unregistering goes in reverse order.
int RegisterCommand(bool undo, const std::string& componentsFile, const std::string& libraryDir,
                    std::ostream& out, std::ostream& err);

}  // namespace host
