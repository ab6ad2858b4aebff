// The `reg` program end to end, on a private registry.
#include "registry_fixture.h"
#include "support/run.h"

namespace {

using Outcome = testsupport::RunResult;  // `out` holds standard output and error together

// Runs the built reg program with standard output and error merged, returning its exit status and
// combined text.
Outcome Reg(const std::vector<std::string>& args) {
  return testsupport::Run(SCRIVO_BIN_DIR "/reg", args, {.mergeErrors = true});
}

using RegTool = RegistryTest;

// Key paths, root names and value names match in any case, "--dword" may come before or after its
// operands, and "@" and "" both name the default value.
TEST_F(RegTool, SetGetListAndDelete) {
  const std::string key = "HKEY_CURRENT_USER\\Software\\X";
  EXPECT_EQ(Reg({"set", key, "Name", "some \"text\""}).status, 0);
  EXPECT_EQ(Reg({"set", "--dword", "HKCU\\Software\\X", "Count", "42"}).status, 0);
  // The full DWORD range is accepted in hexadecimal; list shows it later as 4294967295.
  EXPECT_EQ(Reg({"set", "hkcu\\software\\x", "Mask", "0xFFFFFFFF", "--dword"}).status, 0);
  EXPECT_EQ(Reg({"set", key, "@", "the default"}).status, 0);
  EXPECT_EQ(Reg({"set", key + "\\Sub", "", "C:\\dir"}).status, 0);
  EXPECT_EQ(Reg({"create", "HKCU\\Software\\X\\Sub\\Empty"}).status, 0);

  Outcome get = Reg({"get", key, "name"});
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.out, "some \"text\"\n");
  EXPECT_EQ(Reg({"get", key, "COUNT"}).out, "42\n");
  // get with no value name, or with "@", returns the default value.
  EXPECT_EQ(Reg({"get", key}).out, "the default\n");
  EXPECT_EQ(Reg({"get", key, "@"}).out, "the default\n");

  // list expands the root name, indents two spaces per level, shows the default value as "@",
  // prints strings quoted with backslashes and quotes escaped, and prints DWORDs as "dword:"
  // followed by decimal.
  Outcome list = Reg({"list", "HKCU\\Software"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "HKEY_CURRENT_USER\\Software\n"
            "  X\n"
            "    @ = \"the default\"\n"
            "    Count = dword:42\n"
            "    Mask = dword:4294967295\n"
            "    Name = \"some \\\"text\\\"\"\n"
            "    Sub\n"
            "      @ = \"C:\\\\dir\"\n"
            "      Empty\n");

  // What reg wrote, the API reads, and the other way round.
  std::string text;
  // reg and the API work on the same registry file, so a value written by one is read by the
  // other.
  EXPECT_EQ(com::registry::GetText("HKCU\\Software\\X\\Sub", "", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "C:\\dir");
  ASSERT_EQ(com::registry::SetText("HKCR\\FromApi", "V", "api"), ERROR_SUCCESS);
  EXPECT_EQ(Reg({"get", "HKCR\\FromApi", "V"}).out, "api\n");

  EXPECT_EQ(Reg({"delete", key, "Name"}).status, 0);
  Outcome missing = Reg({"get", key, "Name"});
  EXPECT_EQ(missing.status, 1);
  // The message names the value and the key with its root spelled out; the next check requires the
  // registry file's path as well.
  EXPECT_NE(missing.out.find("value 'Name' of HKEY_CURRENT_USER\\Software\\X does not exist"),
            std::string::npos)
      << missing.out;
  EXPECT_NE(missing.out.find(file_), std::string::npos);
  // Deleting a key removes it and its subkeys but keeps the parent; deleting or listing it again
  // exits with status 1.
  EXPECT_EQ(Reg({"delete", key}).status, 0);
  EXPECT_FALSE(com::registry::KeyExists(key));
  EXPECT_TRUE(com::registry::KeyExists("HKCU\\Software"));
  EXPECT_EQ(Reg({"delete", key}).status, 1);
  EXPECT_EQ(Reg({"list", key}).status, 1);
}

TEST_F(RegTool, BadArgumentsGiveOneLineAndStatusTwo) {
  // Each case is a usage error, among them an unknown command, missing or extra operands, a root
  // list rejects, a DWORD one past its range and a stray option.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate", "HKCU\\X"},
      {"set", "HKCU\\X", "Name"},
      {"get"},
      {"get", "HKCU\\X", "a", "b"},
      {"list", "HKLM\\Software"},
      {"set", "--dword", "HKCU\\X", "N", "12abc"},
      {"set", "--dword", "HKCU\\X", "N", "4294967296"},
      {"get", "--dword", "HKCU\\X"},
      {"list", "--bogus", "HKCU"},
  };
  for (const auto& args : cases) {
    Outcome run = Reg(args);
    std::string shown;
    for (const auto& arg : args) shown += arg + " ";
    EXPECT_EQ(run.status, 2) << shown << run.out;
    EXPECT_EQ(run.out.rfind("reg: ", 0), 0u) << shown << run.out;
    // The single newline must be the last character, so the whole message is one line.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << shown << run.out;
  }
  // Every argument error is caught before the registry file is created.
  EXPECT_FALSE(std::filesystem::exists(file_));  // none of them touched the registry

  Outcome help = Reg({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: reg"), std::string::npos);
  EXPECT_NE(help.out.find("COMRT_REGISTRY"), std::string::npos);
}

TEST_F(RegTool, RegistryFailuresAreReported) {
  std::filesystem::create_directory(dir_ + "/folder");
  // COMRT_REGISTRY points the registry at a folder, which cannot be opened as the file.
  setenv("COMRT_REGISTRY", (dir_ + "/folder").c_str(), 1);
  Outcome run = Reg({"set", "HKCU\\X", "N", "v"});
  EXPECT_EQ(run.status, 1);
  // A registry failure exits with status 1 and names the path and the reason.
  EXPECT_EQ(run.out, "reg: registry " + dir_ + "/folder: cannot open: it is a folder\n");
}

}  // namespace
