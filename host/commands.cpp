#include "host/commands.h"

#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <ostream>

#include "com/activation.h"
#include "com/errorinfo.h"
#include "com/strings.h"
#include "host/addin.h"
#include "host/catalog.h"
#include "host/picture.h"
#include "ui/ui.h"

namespace host {
namespace {

constexpr char kCaptureUsage[] =
    "usage: scrivo capture [--batch] [--set NAME=VALUE]... [--out FILE] [PROGID]\n";

struct CaptureArgs {
  bool batch = false;
  std::vector<std::pair<std::string, std::string>> sets;
  std::string out;
  std::string progId = kDefaultProgId;
};

bool ParseCapture(const std::vector<std::string>& args, CaptureArgs* parsed, std::string* error) {
  bool progIdGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--batch") {
      parsed->batch = true;
    } else if (a == "--set" || a == "--out") {
      if (i + 1 == args.size()) {
        *error = a + " needs a value";
        return false;
      }
      const std::string& v = args[++i];
      if (a == "--out") {
        if (v.empty()) {
          *error = "--out needs a file name";
          return false;
        }
        parsed->out = v;
        continue;
      }
      size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) {
        *error = "--set takes NAME=VALUE, not \"" + v + "\"";
        return false;
      }
      parsed->sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a.starts_with("-")) {
      *error = "unknown option " + a;
      return false;
    } else if (progIdGiven || a.empty()) {
      *error = a.empty() ? "empty ProgID" : "more than one ProgID (" + a + ")";
      return false;
    } else {
      parsed->progId = a;
      progIdGiven = true;
    }
  }
  return true;
}

}  // namespace

int CaptureCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CaptureArgs parsed;
  std::string error;
  if (!ParseCapture(args, &parsed, &error)) {
    err << "scrivo capture: " << error << "\n" << kCaptureUsage;
    return kUnusable;
  }
  if (parsed.batch) ui::SetBatchMode(true);

  auto addIn = AddIn::Create(parsed.progId, &error);
  if (!addIn) {
    err << "scrivo capture: " << error << "\n";
    return kUnusable;
  }
  for (const auto& member : AddInMembers()) {
    if (!addIn->Has(member)) {
      err << "scrivo capture: " << parsed.progId << " is not an add-in (it has no " << member
          << ")\n";
      return kUnusable;
    }
  }
  for (const auto& [name, value] : parsed.sets) {
    if (!addIn->SetText(name, value, &error)) {
      err << "scrivo capture: " << error << "\n";
      return kUnusable;
    }
  }

  Outcome outcome = addIn->RunRequest(std::nullopt);
  out << "cancel=" << (outcome.cancel ? "True" : "False") << "\n"
      << "BMPfilePath=" << outcome.bmpFilePath << "\n"
      << "ModifiedMenuName=" << outcome.modifiedMenuName << "\n"
      << "DataType=" << outcome.dataType << "\n"
      << "ActionType=" << outcome.actionType << "\n";
  out.flush();
  if (!outcome.callError.empty()) {
    err << "scrivo capture: " << outcome.callError << "\n";
    return kNoPicture;
  }
  if (outcome.cancel) return kNoPicture;
  if (parsed.out.empty()) return kCaptured;

  if (outcome.dataType != kPictureData) {
    err << "scrivo capture: no picture to write to " << parsed.out << ": the add-in returned "
        << "DataType " << outcome.dataType << ", not " << kPictureData << " (a picture)\n";
    return kNoPicture;
  }
  QByteArray bytes;
  QImage image;
  QString why;
  if (!ReadBitmap(QString::fromStdString(outcome.bmpFilePath), &bytes, &image, &why) ||
      !WritePicture(QString::fromStdString(parsed.out), bytes, image, &why)) {
    err << "scrivo capture: " << why.toStdString() << "\n";
    return kNoPicture;
  }
  return kCaptured;
}

int ListCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (!args.empty()) {
    err << "scrivo list: takes no arguments\nusage: scrivo list\n";
    return kUnusable;
  }
  Catalog catalog = FindAddIns();
  if (!catalog.error.empty()) {
    err << "scrivo list: " << catalog.error << "\n";
    return kNoPicture;
  }
  for (const auto& skipped : catalog.skipped) err << "scrivo list: skipped " << skipped << "\n";
  int status = 0;
  for (const auto& entry : catalog.addIns) {
    std::string error;
    auto addIn = AddIn::Create(entry.progId, &error);
    if (!addIn) {
      err << "scrivo list: " << error << "\n";
      status = 1;
      continue;
    }
    std::string fields[3];
    const char* names[3] = {"MenuName", "SupportedInstruments", "Version"};
    for (int i = 0; i < 3; ++i) {
      if (!addIn->GetText(names[i], &fields[i], &error) && i == 0) {
        err << "scrivo list: " << error << "\n";
        status = 1;
      }
    }
    out << entry.progId << "\t" << fields[0] << "\t" << fields[1] << "\t" << fields[2] << "\n";
  }
  return status;
}

int RegisterCommand(bool undo, const std::string& componentsFile, const std::string& libraryDir,
                    std::ostream& out, std::ostream& err) {
  const char* what = undo ? "scrivo unregister: " : "scrivo register: ";
  std::ifstream in(componentsFile);
  if (!in) {
    err << what << "cannot read the list of components " << componentsFile << "\n";
    return 1;
  }
  std::vector<std::string> libraries;
  for (std::string line; std::getline(in, line);) {
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (!line.empty() && line[0] != '#') libraries.push_back(libraryDir + "/" + line);
  }
  if (undo) std::reverse(libraries.begin(), libraries.end());
  int status = 0;
  for (const auto& library : libraries) {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      err << what << "cannot load " << library << ": " << (why ? why : "unknown error") << "\n";
      status = 1;
      continue;
    }
    using Entry = HRESULT (*)();
    auto entry =
        reinterpret_cast<Entry>(dlsym(handle, undo ? "DllUnregisterServer" : "DllRegisterServer"));
    HRESULT hr = entry ? entry() : E_NOTIMPL;
    if (SUCCEEDED(hr)) {
      out << (undo ? "unregistered " : "registered ") << library << "\n";
    } else {
      com::ErrorDescription e = com::TakeError(hr);
      err << what << library << ": "
          << (e.description.empty() ? com::FormatResult(hr) : com::Utf16ToUtf8(e.description))
          << "\n";
      status = 1;
    }
    // Left loaded until the process ends, as regsvr leaves it: a component built on Qt
    // pulls in libraries that are not made to be unloaded.
  }
  return status;
}

}  // namespace host
