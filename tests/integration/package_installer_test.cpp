#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "updater/installer.hpp"

namespace launcher::updater {
namespace {

// Stand-ins for pkexec and sudo: each writes its arguments (one a line) to <name>.args, sudo
// also its standard input to sudo.stdin, and ends with the status given.
class PackageInstallerTest : public ::testing::Test {
 protected:
  void fake_tool(const std::string& name, int status, bool reads_input = false) {
    const auto path = dir / name;
    testing::write_file(
        path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir / name).string() + ".args\"\n" +
                  (reads_input ? "cat > \"" + (dir / name).string() + ".stdin\"\n" : "") + "exit " +
                  std::to_string(status) + "\n");
    ::chmod(path.c_str(), 0755);
  }

  std::optional<std::string> args_of(const std::string& name) const {
    if (!std::filesystem::exists(dir / (name + ".args"))) return std::nullopt;
    return testing::read_file(dir / (name + ".args"));
  }

  Status install(std::optional<std::string> password) {
    PackageTools tools{(dir / "pkexec").string(), (dir / "sudo").string(), "/usr/bin/apt-get"};
    PackageToolInstaller installer(
        [&]() -> std::optional<SecretText> {
          ++prompts;
          if (!password) return std::nullopt;
          return SecretText(*password);
        },
        tools);
    return installer.install("/tmp/private/package-x.deb");
  }

  testing::TempDir dir;
  int prompts = 0;
};

constexpr const char* APT_ARGS = "/usr/bin/apt-get\ninstall\n-y\n/tmp/private/package-x.deb\n";

TEST_F(PackageInstallerTest, UsesThePrivilegePromptWhenThereIsOne) {
  fake_tool("pkexec", 0);
  fake_tool("sudo", 0, true);
  const auto done = install("pw");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(args_of("pkexec"), APT_ARGS);
  EXPECT_EQ(args_of("sudo"), std::nullopt);
  EXPECT_EQ(prompts, 0);
}

TEST_F(PackageInstallerTest, FallsBackToSudoWithThePasswordOnStandardInput) {
  for (const bool pkexec_present : {true, false}) {
    SCOPED_TRACE(pkexec_present ? "no authentication agent" : "no pkexec");
    std::filesystem::remove(dir / "sudo.args");
    std::filesystem::remove(dir / "pkexec");
    if (pkexec_present) fake_tool("pkexec", 127);
    fake_tool("sudo", 0, true);
    const auto done = install("s3cret pass");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(args_of("sudo"), std::string("-S\n-k\n-p\n\n--\n") + APT_ARGS)
        << "the password is never on the command line";
    EXPECT_EQ(testing::read_file(dir / "sudo.stdin"), "s3cret pass\n");
  }
  EXPECT_EQ(prompts, 2);
}

TEST_F(PackageInstallerTest, ReportsCancellationsAndToolFailures) {
  struct Case {
    const char* name;
    std::optional<int> pkexec;  // none: not installed
    int sudo;
    std::optional<std::string> password;
    const char* error;
    bool sudo_runs;
  };
  const Case cases[] = {
      {"prompt dismissed", 126, 0, "pw", "the update installation was cancelled", false},
      {"package tool failed", 100, 0, "pw",
       "the update could not be installed: pkexec ended with status 100", false},
      {"password dialog cancelled", std::nullopt, 0, std::nullopt,
       "the update installation was cancelled", false},
      {"wrong password", 127, 1, "bad",
       "the update could not be installed: sudo ended with status 1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* leftover : {"pkexec", "pkexec.args", "sudo.args"})
      std::filesystem::remove(dir / leftover);
    if (c.pkexec) fake_tool("pkexec", *c.pkexec);
    fake_tool("sudo", c.sudo, true);
    const auto done = install(c.password);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(args_of("sudo").has_value(), c.sudo_runs);
  }
}

}  // namespace
}  // namespace launcher::updater
