// The UTF-8 forms of the registry for the system's own code: paths from the hive's name on.
#include <cstring>

#include "com/registry.h"
#include "com/registry_keys.h"
#include "com/registry_store.h"
#include "com/strings.h"

namespace com::registry {
namespace {

using regstore::Key;

// Every path that names neither hive is reported as an invalid parameter.
LONG BadPath(const std::string& path) {
  return regstore::Fail(ERROR_INVALID_PARAMETER,
                        "registry: bad key path '" + path +
                            "': it must start with HKEY_CLASSES_ROOT (HKCR) or "
                            "HKEY_CURRENT_USER (HKCU)");
}

// Runs body(key) on the key a path names, under OnKey's opening; with `create`, the key is
// created when missing.
template <class Body>
LONG AtPath(const std::string& path, regstore::Access access, bool create, Body&& body) {
  HKEY root = nullptr;
  std::string subKey;
  // SplitRoot picks the hive handle, and OnKey opens it with the requested access. The body runs
  // only on the key that was opened, or created when `create` is set.
  if (!SplitRoot(path, &root, &subKey)) return BadPath(path);
  return regstore::OnKey(root, access, [&](const Key& base) -> LONG {
    Key key;
    bool created = false;
    REG_TRY(create ? regstore::CreateSub(base, subKey, &key, &created)
                   : regstore::OpenSub(base, subKey, &key));
    return body(key);
  });
}

// Changes the key a path names, created when missing, as one unit.
template <class Change>
LONG ChangeAt(const std::string& path, bool create, Change change) {
  // Every change runs with write access.
  return AtPath(path, regstore::Access::kWrite, create, change);
}

// The data is taken as UTF-16 units, and an odd trailing byte is dropped. The text ends at the
// first zero. For example, 6 bytes holding 'a','b',0 give "ab".
std::string TextOf(const std::vector<BYTE>& data) {
  std::u16string text(data.size() / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
  if (size_t zero = text.find(u'\0'); zero != text.npos) text.resize(zero);
  return Utf16ToUtf8(text);
}

// Key and value are found in one ReadValueBelow call. A value of another type, or a REG_DWORD that
// is not 4 bytes long, fails with ERROR_INVALID_DATA.
LONG ReadTyped(const std::string& path, const std::string& name, DWORD wanted,
               std::vector<BYTE>* data) {
  HKEY root = nullptr;
  std::string subKey;
  if (!SplitRoot(path, &root, &subKey)) return BadPath(path);
  return regstore::OnKey(root, regstore::Access::kRead, [&](const Key& base) -> LONG {
    Key key;
    DWORD type = REG_NONE;
    REG_TRY(regstore::ReadValueBelow(base, subKey, name, &key, &type, data));
    // The message says "text" when text was wanted and "a number" otherwise.
    if (type != wanted || (type == REG_DWORD && data->size() != sizeof(DWORD))) {
      std::string label = name.empty() ? "the default value" : "value '" + name + "'";
      return regstore::Fail(ERROR_INVALID_DATA,
                            regstore::Describe(label + " of " + key.display + " is not " +
                                               (wanted == REG_SZ ? "text" : "a number")));
    }
    return ERROR_SUCCESS;
  });
}

}  // namespace

std::string LastErrorText() { return regstore::ErrorText(); }

std::string FilePath() {
  auto lock = regstore::Lock();
  std::string error;
  // Any error WantedPath reports is dropped, and only the path is returned.
  return regstore::WantedPath(&error);
}

// Each transaction call takes the store's lock for its own duration only.
LONG BeginTransaction() {
  auto lock = regstore::Lock();
  return regstore::BeginTransaction();
}

LONG CommitTransaction() {
  auto lock = regstore::Lock();
  return regstore::CommitTransaction();
}

void RollbackTransaction() {
  auto lock = regstore::Lock();
  regstore::RollbackTransaction();
}

bool SplitRoot(const std::string& path, HKEY* root, std::string* subKey) {
  // The hive name is matched up to the first backslash, in any ASCII case. "HKCU\Software" gives
  // HKEY_CURRENT_USER and "Software". A bare "HKCR" gives an empty subkey. An unknown head leaves
  // both outputs untouched.
  size_t slash = path.find('\\');
  std::string head = path.substr(0, slash);
  if (EqualsIgnoreAsciiCase(head, "HKEY_CLASSES_ROOT") || EqualsIgnoreAsciiCase(head, "HKCR"))
    *root = HKEY_CLASSES_ROOT;
  else if (EqualsIgnoreAsciiCase(head, "HKEY_CURRENT_USER") || EqualsIgnoreAsciiCase(head, "HKCU"))
    *root = HKEY_CURRENT_USER;
  else
    return false;
  *subKey = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  return true;
}

LONG GetText(const std::string& path, const std::string& name, std::string* text) {
  std::vector<BYTE> data;
  REG_TRY(ReadTyped(path, name, REG_SZ, &data));
  *text = TextOf(data);
  return ERROR_SUCCESS;
}

LONG GetNumber(const std::string& path, const std::string& name, DWORD* number) {
  std::vector<BYTE> data;
  REG_TRY(ReadTyped(path, name, REG_DWORD, &data));
  // ReadTyped has already checked that the data is exactly 4 bytes.
  std::memcpy(number, data.data(), sizeof(DWORD));
  return ERROR_SUCCESS;
}

LONG SetText(const std::string& path, const std::string& name, const std::string& text) {
  std::u16string wide = Utf8ToUtf16(text);
  // The stored text carries its zero, and the size counts it: "ab" is stored as 3 units, 6 bytes.
  wide.push_back(u'\0');
  return ChangeAt(path, true, [&](const Key& key) {
    return regstore::WriteValue(key, name, REG_SZ, reinterpret_cast<const BYTE*>(wide.data()),
                                wide.size() * sizeof(char16_t));
  });
}

LONG SetNumber(const std::string& path, const std::string& name, DWORD number) {
  return ChangeAt(path, true, [&](const Key& key) {
    return regstore::WriteValue(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                                sizeof number);
  });
}

LONG CreateKey(const std::string& path) {
  // Creating the key, with a body that does nothing, is the whole change.
  return ChangeAt(path, true, [](const Key&) { return ERROR_SUCCESS; });
}

LONG DeleteTree(const std::string& path) {
  // Without create, a missing key fails instead of being made and then removed.
  return ChangeAt(path, false, [](const Key& key) { return regstore::RemoveTree(key); });
}

LONG DeleteValue(const std::string& path, const std::string& name) {
  return ChangeAt(path, false, [&](const Key& key) { return regstore::RemoveValue(key, name); });
}

bool KeyExists(const std::string& path) {
  // Any failure gives false, including a bad path or a read error.
  return AtPath(path, regstore::Access::kRead, false, [](const Key&) { return ERROR_SUCCESS; }) ==
         ERROR_SUCCESS;
}

LONG ListSubkeys(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  // Index -1 asks ListKeys for every subkey, not for one position.
  return AtPath(path, regstore::Access::kSnapshot, false,
                [&](const Key& key) { return regstore::ListKeys(key, -1, names); });
}

LONG ListValues(const std::string& path, std::vector<Value>* values) {
  values->clear();
  std::vector<regstore::Entry> entries;
  REG_TRY(AtPath(path, regstore::Access::kSnapshot, false,
                 [&](const Key& key) { return regstore::ListValueEntries(key, -1, &entries); }));
  for (auto& entry : entries) {
    Value value;
    value.name = entry.name;
    value.type = entry.type;
    if (entry.type == REG_SZ) value.text = TextOf(entry.data);
    // A number is filled in only for a 4-byte REG_DWORD. Other types keep Value's default number.
    if (entry.type == REG_DWORD && entry.data.size() == sizeof(DWORD))
      std::memcpy(&value.number, entry.data.data(), sizeof(DWORD));
    values->push_back(std::move(value));
  }
  return ERROR_SUCCESS;
}

}  // namespace com::registry
