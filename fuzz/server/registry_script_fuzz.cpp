// Fuzzes the registrar's script parser and the registration it drives (scripts come from
// the REGISTRY resources of component libraries). A script that parses must come out the
// same when written back and parsed again; a refused one must say where. Each script then
// registers into a private registry inside a transaction that is rolled back, so no input
// leaves anything behind and the registry stays small: the last key the script writes must
// be there with the values the script gave it.
#include <algorithm>
#include <string>

#include "com/registry.h"
#include "com/strings.h"
#include "fuzz_support.h"
#include "server/registrar.h"
#include "server/registry_script.h"
#include "targets.h"

namespace {

using com::server::ParsedScript;
using com::server::ScriptKey;
using com::server::ScriptValue;
using com::server::Substitutions;
namespace reg = com::registry;

// Substituted texts are data: quotes, braces and percent signs in them change nothing.
const Substitutions kSubstitutions = {{"MODULE", "/opt/it's {odd}/%lib%.so"},
                                      {"CLSID", "{2621762B-0DED-4A5D-81D1-F27C56D18377}"}};

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "'";
}

std::string ValueText(const ScriptValue& v) {
  return v.type == REG_DWORD ? "d " + std::to_string(v.number) : "s " + Quote(v.text);
}

void WriteKey(const ScriptKey& k, std::string* out) {
  static const char* const kFlags[] = {"", "NoRemove ", "ForceRemove ", "Delete "};
  *out += kFlags[static_cast<int>(k.flag)] + Quote(k.name);
  if (k.hasDefault) *out += " = " + ValueText(k.defaultValue);
  *out += "\n{\n";
  for (const auto& v : k.values) *out += "val " + Quote(v.name) + " = " + ValueText(v.value) + "\n";
  for (const auto& sub : k.subkeys) WriteKey(sub, out);
  *out += "}\n";
}

// The parsed script written again with every name and text quoted, substitutions done.
std::string WriteScript(const ParsedScript& p) {
  std::string out;
  for (const auto& root : p.roots) {
    out += root.root + "\n{\n";
    for (const auto& k : root.keys) WriteKey(k, &out);
    out += "}\n";
  }
  return out;
}

bool SameValue(const ScriptValue& a, const ScriptValue& b) {
  return a.type == b.type && (a.type == REG_DWORD ? a.number == b.number : a.text == b.text);
}

bool SameKey(const ScriptKey& a, const ScriptKey& b) {
  if (a.flag != b.flag || a.name != b.name || a.hasDefault != b.hasDefault ||
      (a.hasDefault && !SameValue(a.defaultValue, b.defaultValue)) ||
      a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size())
    return false;
  for (size_t i = 0; i < a.values.size(); ++i)
    if (a.values[i].name != b.values[i].name || !SameValue(a.values[i].value, b.values[i].value))
      return false;
  for (size_t i = 0; i < a.subkeys.size(); ++i)
    if (!SameKey(a.subkeys[i], b.subkeys[i])) return false;
  return true;
}

bool SameScript(const ParsedScript& a, const ParsedScript& b) {
  if (a.roots.size() != b.roots.size()) return false;
  for (size_t r = 0; r < a.roots.size(); ++r) {
    if (a.roots[r].root != b.roots[r].root || a.roots[r].keys.size() != b.roots[r].keys.size())
      return false;
    for (size_t k = 0; k < a.roots[r].keys.size(); ++k)
      if (!SameKey(a.roots[r].keys[k], b.roots[r].keys[k])) return false;
  }
  return true;
}

// The key registration handles last (it has no subkeys), with its path.
void FindLast(const std::string& parent, const ScriptKey& k, std::string* path,
              const ScriptKey** last) {
  *path = parent + "\\" + k.name;
  *last = &k;
  // Nothing below a deleted key is written.
  if (k.flag == ScriptKey::Flag::Delete || k.subkeys.empty()) return;
  FindLast(*path, k.subkeys.back(), path, last);
}

// The key levels registration walks: every key's path is resolved from its root.
size_t Levels(const ScriptKey& k, size_t depth) {
  depth += 1 + std::count(k.name.begin(), k.name.end(), '\\');
  size_t sum = depth;
  for (const auto& sub : k.subkeys) sum += Levels(sub, depth);
  return sum;
}

size_t Levels(const ParsedScript& p) {
  size_t sum = 0;
  for (const auto& root : p.roots)
    for (const auto& k : root.keys) sum += Levels(k, 0);
  return sum;
}

// A text as the registry keeps it: UTF-16 up to the first zero.
std::string Stored(const std::string& text) {
  std::string t = text.substr(0, text.find('\0'));
  return com::Utf16ToUtf8(com::Utf8ToUtf16(t));
}

bool ReadsBack(const std::string& path, const std::string& name, const ScriptValue& v) {
  if (v.type == REG_DWORD) {
    DWORD n = 0;
    return reg::GetNumber(path, name, &n) == ERROR_SUCCESS && n == v.number;
  }
  std::string text;
  return reg::GetText(path, name, &text) == ERROR_SUCCESS && text == Stored(v.text);
}

void CheckRegistered(const ParsedScript& p, const std::string& script) {
  std::string path;
  const ScriptKey* last = nullptr;
  for (const auto& root : p.roots)
    if (!root.keys.empty()) FindLast(root.root, root.keys.back(), &path, &last);
  if (!last) return;
  const std::string what = "after registering \"" + fuzzing::Printable(script) + "\", " + path;
  if (last->flag == ScriptKey::Flag::Delete) {
    FUZZ_CHECK(!reg::KeyExists(path), what + " is still there");
    return;
  }
  FUZZ_CHECK(reg::KeyExists(path), what + " is missing");
  if (last->hasDefault)
    FUZZ_CHECK(ReadsBack(path, "", last->defaultValue), what + " has the wrong default value");
  if (!last->values.empty()) {
    const auto& v = last->values.back();
    FUZZ_CHECK(ReadsBack(path, v.name, v.value),
               what + " has the wrong value " + fuzzing::Printable(v.name));
  }
}

// Everything an input writes goes when it is done.
class RolledBack {
 public:
  RolledBack() : begun_(reg::BeginTransaction() == ERROR_SUCCESS) {
    FUZZ_CHECK(begun_, "cannot begin a registry transaction: " + reg::LastErrorText());
  }
  ~RolledBack() {
    if (begun_) reg::RollbackTransaction();
  }

 private:
  bool begun_;
};

void Initialize() { fuzzing::UsePrivateRegistry(); }

int FuzzRegistryScript(const uint8_t* data, size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);
  ParsedScript parsed = com::server::ParseRegistryScript(script, kSubstitutions);
  if (parsed.errorLine == 0) {
    std::string written = WriteScript(parsed);
    ParsedScript again = com::server::ParseRegistryScript(written, {});
    FUZZ_CHECK(again.errorLine == 0 && SameScript(parsed, again),
               fuzzing::Quoted(script) + " written back as " + fuzzing::Quoted(written) +
                   " reads differently (" + again.error + ")");
  } else {
    const int lines = 1 + static_cast<int>(std::count(script.begin(), script.end(), '\n'));
    FUZZ_CHECK(parsed.roots.empty() && !parsed.error.empty() && parsed.errorLine >= 1 &&
                   parsed.errorLine <= lines,
               "a refused script reports line " + std::to_string(parsed.errorLine) + " of " +
                   std::to_string(lines) + ": " + parsed.error);
  }

  // Registering costs a registry lookup per level of every key: a huge script would only
  // make the run slow, the parser has seen it.
  if (Levels(parsed) > 5000) return 0;
  RolledBack transaction;
  auto r = com::server::RunRegistryScript(script, true, kSubstitutions);
  FUZZ_CHECK((r.hr == S_OK) == r.message.empty(), "registration result and message disagree");
  if (parsed.errorLine != 0)
    FUZZ_CHECK(r.hr == DISP_E_EXCEPTION && r.line == parsed.errorLine,
               "a malformed script was not refused as such: " + r.message);
  if (r.hr == S_OK) CheckRegistered(parsed, script);
  auto u = com::server::RunRegistryScript(script, false, kSubstitutions);
  FUZZ_CHECK((u.hr == S_OK) == u.message.empty(), "unregistration result and message disagree");
  return 0;
}

}  // namespace

void InitializeRegistryScriptFuzz() { Initialize(); }
int FuzzRegistryScriptParser(const uint8_t* data, size_t size) {
  return FuzzRegistryScript(data, size);
}
FUZZ_INITIALIZE(InitializeRegistryScriptFuzz)
FUZZ_TARGET(FuzzRegistryScriptParser)
