// The per-user settings store on a private registry.
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "com/errorinfo.h"
#include "com/registry.h"
#include "com/strings.h"
#include "support/private_registry.h"
#include "support/run.h"

namespace {

// The backslashes split this name into nested keys Quorell, Orvana and Scrivo under HKCU\Software,
// as the layout test lists level by level.
constexpr char kApp[] = "Quorell\\Orvana\\Scrivo";
// The slash does not split the key: the section stays one key name, "7612A/13B".
constexpr char kSection[] = "7612A/13B";

// Each test constructs its own PrivateRegistry member; the folder test also builds a path under
// its dir().
class SettingsTest : public ::testing::Test {
 protected:
  testsupport::PrivateRegistry registry_;
};

// Passes a default only when one is given, so both GetSetting overloads are exercised. The value
// starts as "<unchanged>", so a call that returns S_OK without writing shows up as a mismatch. On
// failure the error description is converted from UTF-16 to UTF-8 for the message.
std::string Get(std::string_view key, std::optional<std::string_view> defaultValue = {}) {
  std::string value = "<unchanged>";
  HRESULT hr = defaultValue ? settings::GetSetting(kApp, kSection, key, &value, *defaultValue)
                            : settings::GetSetting(kApp, kSection, key, &value);
  EXPECT_EQ(hr, S_OK) << com::Utf16ToUtf8(com::TakeError(hr).description);
  return value;
}

// Absent keys give the default, or "" without one. A stored empty string counts as present and
// beats the default. Key names match regardless of case.
TEST_F(SettingsTest, AbsentEmptyAndPresentValuesWithAndWithoutDefault) {
  ASSERT_EQ(settings::SaveSetting(kApp, kSection, "Empty", ""), S_OK);
  ASSERT_EQ(settings::SaveSetting(kApp, kSection, "I/O address", "GPIB::17"), S_OK);
  struct Case {
    const char* key;
    std::optional<std::string_view> defaultValue;
    std::string expected;
  } cases[] = {
      {"Absent", std::nullopt, ""},
      {"Absent", "800", "800"},
      {"Empty", std::nullopt, ""},
      {"Empty", "GPIB::17", ""},  // present, though empty: not the default
      {"I/O address", std::nullopt, "GPIB::17"},
      {"I/O address", "GPIB::5", "GPIB::17"},
      {"i/o ADDRESS", std::nullopt, "GPIB::17"},  // names are case-insensitive
  };
  // The failure label prints "(none)" when the case passes no default.
  for (const Case& c : cases)
    EXPECT_EQ(Get(c.key, c.defaultValue), c.expected)
        << c.key << " default " << (c.defaultValue ? *c.defaultValue : "(none)");
  // An application or section never written reads as absent too.
  std::string value;
  // An application and section that were never written still return S_OK and give the default, not
  // an error.
  EXPECT_EQ(settings::GetSetting("Nobody\\Here", "None", "Left", &value, "800"), S_OK);
  EXPECT_EQ(value, "800");
}

TEST_F(SettingsTest, KeyLayoutBackslashesAreLevelsSlashIsPartOfAName) {
  ASSERT_EQ(settings::SaveSetting(kApp, kSection, "Left", "1200"), S_OK);
  namespace reg = com::registry;
  std::vector<std::string> names;
  // Only "Quorell" is listed under HKCU\Software, so the store created nothing else at that level.
  ASSERT_EQ(reg::ListSubkeys("HKCU\\Software", &names), ERROR_SUCCESS);
  EXPECT_EQ(names, std::vector<std::string>{"Quorell"});
  ASSERT_EQ(reg::ListSubkeys("HKCU\\Software\\Quorell", &names), ERROR_SUCCESS);
  EXPECT_EQ(names, std::vector<std::string>{"Orvana"});
  ASSERT_EQ(reg::ListSubkeys("HKCU\\Software\\Quorell\\Orvana", &names), ERROR_SUCCESS);
  EXPECT_EQ(names, std::vector<std::string>{"Scrivo"});
  ASSERT_EQ(reg::ListSubkeys("HKCU\\Software\\Quorell\\Orvana\\Scrivo", &names), ERROR_SUCCESS);
  // The slash in the section name stays inside a single key rather than making a further level.
  EXPECT_EQ(names, std::vector<std::string>{"7612A/13B"}) << "one key, not two levels";
  std::vector<reg::Value> values;
  ASSERT_EQ(reg::ListValues("HKCU\\Software\\Quorell\\Orvana\\Scrivo\\7612A/13B", &values),
            ERROR_SUCCESS);
  // Exactly one value is stored, and it is REG_SZ text under the name given.
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "Left");
  EXPECT_EQ(values[0].type, REG_SZ);
  EXPECT_EQ(values[0].text, "1200");
  // Nothing appears under HKCR, so the store writes to the current-user hive only.
  EXPECT_FALSE(reg::KeyExists("HKCR\\Software\\Quorell")) << "the user hive only";
}

TEST_F(SettingsTest, WriteReplacesAndKeepsText) {
  ASSERT_EQ(settings::SaveSetting(kApp, kSection, "top", "800"), S_OK);
  // A second save to the same name replaces the first value rather than failing or adding another.
  ASSERT_EQ(settings::SaveSetting(kApp, kSection, "top", "1234.5"), S_OK);
  EXPECT_EQ(Get("top"), "1234.5");
  // Non-ASCII UTF-8 bytes, a backslash, a slash and both kinds of quote must come back byte for
  // byte.
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \\ / \"quoted\" 'x'";
  ASSERT_EQ(settings::SaveSetting(kApp, kSection, "Text", text), S_OK);
  EXPECT_EQ(Get("Text"), text);
}

// Empty app, section or key, a doubled backslash, or a leading backslash must fail both on save
// and on get, with a description. A get must not fall back to the default.
TEST_F(SettingsTest, BadNamesAndAnUnusableStoreAreErrorsNotDefaults) {
  std::string value = "<unchanged>";
  struct Case {
    std::string app, section, key;
  } cases[] = {{"", kSection, "Left"},
               {kApp, "", "Left"},
               {kApp, kSection, ""},
               {"Quorell\\\\Scrivo", kSection, "Left"},
               {"\\Quorell", kSection, "Left"}};
  for (const Case& c : cases) {
    HRESULT hr = settings::SaveSetting(c.app, c.section, c.key, "1");
    EXPECT_TRUE(FAILED(hr)) << c.app << " | " << c.section << " | " << c.key;
    EXPECT_FALSE(com::TakeError(hr).description.empty());
    hr = settings::GetSetting(c.app, c.section, c.key, &value, "d");
    EXPECT_TRUE(FAILED(hr)) << c.app << " | " << c.section << " | " << c.key;
    EXPECT_FALSE(com::TakeError(hr).description.empty());
  }
  // None of the failing gets may have written the output string.
  EXPECT_EQ(value, "<unchanged>");
  // A null output pointer is rejected with E_POINTER.
  EXPECT_EQ(settings::GetSetting(kApp, kSection, "Left", nullptr), E_POINTER);
  // A zero inside the text would be lost on the way back.
  EXPECT_EQ(settings::SaveSetting(kApp, kSection, "Left",
                                  std::string_view("12\0"
                                                   "3",
                                                   4)),
            E_INVALIDARG);
  com::TakeError(S_OK);

  // A value that is not text.
  ASSERT_EQ(
      com::registry::SetNumber("HKCU\\Software\\Quorell\\Orvana\\Scrivo\\7612A/13B", "Left", 800),
      ERROR_SUCCESS);
  HRESULT hr = settings::GetSetting(kApp, kSection, "Left", &value, "800");
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(com::Utf16ToUtf8(com::TakeError(hr).description).find("not text"), std::string::npos);

  // The registry file is a folder: the store fails and says so.
  ASSERT_EQ(mkdir((registry_.dir() / "folder.db").c_str(), 0700), 0);
  setenv("COMRT_REGISTRY", (registry_.dir() / "folder.db").c_str(), 1);
  hr = settings::GetSetting(kApp, kSection, "Left", &value, "800");
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(com::Utf16ToUtf8(com::TakeError(hr).description).find("folder.db"), std::string::npos);
  EXPECT_TRUE(FAILED(settings::SaveSetting(kApp, kSection, "Left", "1")));
  com::TakeError(S_OK);
  EXPECT_EQ(value, "<unchanged>");
}

// What one process writes another reads, also when the writer dies right after the call.
TEST_F(SettingsTest, ValuesCrossProcesses) {
  // The probe is a separate executable, so writes and reads go through another process.
  const std::string probe = SCRIVO_BIN_DIR "/settings_probe";
  ASSERT_EQ(settings::SaveSetting(kApp, kSection, "I/O address", "TCPIP::10.0.0.7::5025::SOCKET"),
            S_OK);
  auto got = testsupport::Run(probe, {"get", kApp, kSection, "I/O address"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "TCPIP::10.0.0.7::5025::SOCKET");

  // With "--kill" the probe is expected to end with status -1 after its save call returned. The
  // value must still be readable here.
  auto set = testsupport::Run(probe, {"set", kApp, kSection, "Left", "4321", "--kill"});
  EXPECT_EQ(set.status, -1) << "killed by SIGKILL after the write returned";
  EXPECT_EQ(Get("Left"), "4321");

  // A default given as the fifth argument is what the probe prints for a missing key.
  got = testsupport::Run(probe, {"get", kApp, kSection, "Missing", "GPIB::17"});
  EXPECT_EQ(got.out, "GPIB::17");
}

}  // namespace
