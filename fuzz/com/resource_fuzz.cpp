// Fuzzes the reading of a library's resources (any library a registry entry names): the
// lookup by type and number, strings, the version block, type libraries and registry
// scripts, from a library whose resource table the input sets.
//
// Input: byte 0 bit 0: the table has a version the reader does not know. Then entries, up
// to 32: a kind byte (mod 6: REGISTRY, TYPELIB, STRING, VERSION, another name, no name), a
// number byte, a 2-byte length and that many bytes.
#include <dlfcn.h>

#include <optional>
#include <string>
#include <vector>

#include "com/module.h"
#include "com/ptr.h"
#include "com/resource.h"
#include "com/strings.h"
#include "com/typelib.h"
#include "com/typelib_model.h"
#include "fuzz_support.h"
#include "server/registry_script.h"
#include "targets.h"

// Replaces the directory that the library's exported ComModuleResources returns. The entries are
// not copied, so their bytes must stay alive until the next call.
extern "C" void FuzzSetResources(unsigned version, unsigned count, const ComResourceEntry* entries);

namespace {

// Indexed by the kind byte mod 6. "CUSTOM" is the kind with another name, and the final null gives
// an entry with no type, which no lookup can match.
const char* const kTypes[] = {"REGISTRY", "TYPELIB", "STRING", "VERSION", "CUSTOM", nullptr};

// What the reader must find: the first entry of that type and number.
std::optional<std::string_view> Expected(const std::vector<ComResourceEntry>& table, bool known,
                                         std::string_view type, unsigned id) {
  // With a directory version the reader does not know, nothing may be found for any type or
  // number.
  if (!known) return std::nullopt;
  // The first match wins, so a later entry with the same type and number is shadowed. The lookups
  // below compare against this entry's own memory, not just its contents. Entries with a null type
  // never match.
  for (const auto& e : table)
    if (e.type && type == e.type && e.id == id)
      return std::string_view(reinterpret_cast<const char*>(e.data), e.size);
  return std::nullopt;
}

// A little-endian 32-bit read at byte offset `at`; the caller keeps at + 4 within the bytes. For
// example, bytes 01 02 00 00 read as 0x0201, that is 513.
uint32_t U32At(std::string_view b, size_t at) {
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])); };
  return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}
// This still reads four bytes through U32At and keeps the low 16, so at + 4 must lie within the
// bytes too.
uint16_t U16At(std::string_view b, size_t at) { return static_cast<uint16_t>(U32At(b, at)); }

void CheckStrings(HMODULE module, unsigned id, std::string_view bytes) {
  // The resource's bytes are taken as UTF-8, and the loaded string must equal their UTF-16 form.
  const std::u16string expected = com::Utf8ToUtf16(bytes);
  // Conversion is idempotent once the text is valid.
  FUZZ_CHECK(com::Utf8ToUtf16(com::Utf16ToUtf8(expected)) == expected,
             "UTF-8 conversion is not stable for " + fuzzing::Printable(bytes));
  std::optional<std::u16string> s = com::LoadStringResource(module, id);
  FUZZ_CHECK(s && *s == expected, "string " + std::to_string(id) + " read wrongly");
  // The buffer sizes cover no buffer, room for the terminator alone, and one character short and
  // exactly enough for the whole string. For "abc", room 3 must copy "ab" plus a terminator, and
  // room 4 copies all three characters.
  for (int room :
       {0, 1, 2, static_cast<int>(expected.size()), static_cast<int>(expected.size()) + 1}) {
    // The filler makes a missing terminator visible. For room 0 a null buffer is passed, so the
    // one-element vector goes unused.
    std::vector<WCHAR> buffer(room > 0 ? room : 1, u'#');
    int n = LoadStringW(module, id, room > 0 ? buffer.data() : nullptr, room);
    const size_t want = room > 0 ? std::min<size_t>(expected.size(), room - 1) : 0;
    FUZZ_CHECK(
        n >= 0 && static_cast<size_t>(n) == want,
        "LoadStringW into " + std::to_string(room) + " characters copied " + std::to_string(n));
    // Contents are checked only when the count matched, so buffer[n] is at most room - 1 and
    // within the buffer.
    if (room > 0 && static_cast<size_t>(n) == want)
      FUZZ_CHECK(buffer[n] == 0 && std::u16string(buffer.data(), n) == expected.substr(0, n),
                 "LoadStringW copied the wrong characters");
  }
}

void CheckVersion(HMODULE module, std::optional<std::string_view> bytes) {
  std::optional<com::VersionInfo> v = com::ReadVersionInfo(module);
  // No bytes means that either the directory version is unknown or there is no VERSION entry 1, so
  // the reader must find no block.
  if (!bytes) {
    FUZZ_CHECK(!v, "a version block read from nowhere");
    return;
  }
  const std::span<const BYTE> raw(reinterpret_cast<const BYTE*>(bytes->data()), bytes->size());
  // Reading from the module and parsing the same bytes directly must agree on success.
  FUZZ_CHECK(v.has_value() == com::ParseVersionInfo(raw).has_value(),
             "the version block reads differently from the module and from its bytes");
  if (!v) return;
  // Going by the reads below, the fixed part is 36 bytes. It holds the magic at 0, four 16-bit
  // file-version parts from 4, four product-version parts from 12, the file type at 20, the OS at
  // 24, the language at 28, the code page at 30 and the string count at 32.
  FUZZ_CHECK(bytes->size() >= 36, "a version block shorter than its fixed part");
  // Returning here keeps the reads up to offset 35 within the bytes, even if the failed check does
  // not end the run.
  if (bytes->size() < 36) return;
  bool fixed = U32At(*bytes, 0) == kVersionMagic && v->fileType == U32At(*bytes, 20) &&
               v->fileOS == U32At(*bytes, 24) && v->language == U16At(*bytes, 28) &&
               v->codePage == U16At(*bytes, 30) && v->strings.size() == U32At(*bytes, 32);
  for (int i = 0; i < 4; ++i)
    fixed = fixed && v->fileVersion[i] == U16At(*bytes, 4 + 2 * i) &&
            v->productVersion[i] == U16At(*bytes, 12 + 2 * i);
  FUZZ_CHECK(fixed, "a version block's fixed fields or string count disagree with its bytes");
}

void CheckTypeLib(HMODULE module, unsigned id, std::string_view bytes) {
  com::ComPtr<ITypeLib> lib;
  // Loading from the resource must succeed exactly when the bytes deserialize into a model, and a
  // loaded library must have as many types as that model.
  HRESULT hr = com::LoadTypeLibFromResource(module, id, lib.Put());
  com::tlb::Library model;
  const bool wellFormed = com::tlb::Deserialize(
      {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, &model, nullptr);
  FUZZ_CHECK(SUCCEEDED(hr) == wellFormed, "type library resource loads wrongly");
  if (lib) FUZZ_CHECK(lib->GetTypeInfoCount() == model.types.size(), "wrong number of types");
}

HMODULE Module() {
  // This is the library that defines FuzzSetResources, found by that function's address. The
  // function-local static looks it up once.
  static HMODULE module = com::ModuleFromAddress(reinterpret_cast<const void*>(&FuzzSetResources));
  return module;
}

int FuzzResources(const uint8_t* data, size_t size) {
  fuzzing::Input in(data, size);
  const bool known = (in.Byte() & 1) == 0;
  std::vector<ComResourceEntry> table;
  // Reserving the 32 slots that the loop allows means emplace_back never reallocates. Without
  // that, moving short strings would leave earlier entries pointing at freed bytes.
  std::vector<std::string> contents;  // stable storage for the entries' bytes
  contents.reserve(32);
  while (!in.Empty() && table.size() < 32) {
    const char* type = kTypes[in.Byte() % 6];
    unsigned id = in.Byte();
    contents.emplace_back(in.Bytes(in.U16()));
    table.push_back({type, id, reinterpret_cast<const unsigned char*>(contents.back().data()),
                     contents.back().size()});
  }
  // One past the known version is the version the reader must reject.
  FuzzSetResources(known ? kComResourceDirectoryVersion : kComResourceDirectoryVersion + 1,
                   static_cast<unsigned>(table.size()), table.data());
  const HMODULE module = Module();
  FUZZ_CHECK(module != nullptr, "the resource library is not loaded");

  // For every entry's number, each named type is looked up. The result must be absent exactly when
  // Expected is empty, and otherwise it must be the very memory of the first matching entry.
  for (const auto& e : table) {
    for (const char* type : kTypes) {
      if (!type) continue;
      auto found = com::FindResource(module, type, e.id);
      auto want = Expected(table, known, type, e.id);
      FUZZ_CHECK(found.has_value() == want.has_value() &&
                     (!found || (reinterpret_cast<const char*>(found->data()) == want->data() &&
                                 found->size() == want->size())),
                 std::string("resource ") + type + " " + std::to_string(e.id) + " found wrongly");
    }
    if (!e.type) continue;
    const std::string_view type = e.type;
    auto first = Expected(table, known, type, e.id);
    // A duplicate entry checks the first entry's contents again, since that is what the reader
    // returns.
    if (!first) continue;
    if (type == "STRING") CheckStrings(module, e.id, *first);
    if (type == "TYPELIB") CheckTypeLib(module, e.id, *first);
    if (type == "REGISTRY") {
      // The script is parsed with a MODULE replacement. Any error text must come with a nonzero
      // error line.
      auto parsed = com::server::ParseRegistryScript(*first, {{"MODULE", "/opt/lib.so"}});
      FUZZ_CHECK(parsed.errorLine != 0 || parsed.error.empty(), "a parsed script has an error");
    }
  }
  // Only VERSION number 1 counts as the version block.
  CheckVersion(module, Expected(table, known, "VERSION", 1));
  // The directory is reset to an empty one of the known version, so nothing refers to `contents`
  // once it is destroyed on return.
  FuzzSetResources(kComResourceDirectoryVersion, 0, nullptr);
  return 0;
}

}  // namespace

int FuzzResourceReader(const uint8_t* data, size_t size) { return FuzzResources(data, size); }
FUZZ_TARGET(FuzzResourceReader)
