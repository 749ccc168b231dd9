/*
 * Checks how an update package gets installed with raised privileges, using shell scripts in a
 * temporary folder in place of pkexec and sudo. A test gives each script an exit status and an
 * error text, runs the installer, and compares the recorded arguments, standard input and number
 * of password prompts. The expected path is pkexec first, then sudo without a password, then sudo
 * with one; a later step is reached only when pkexec is missing or has no agent, or when sudo asks
 * for a password. Other failures end the run with a message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "updater/installer.hpp"

namespace launcher::updater {
namespace {

// The feed's signature text and the offered version, passed on to the helper as they are.
constexpr const char* SIGNATURE = "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZQo=";
// What one recorded run holds for the helper: its path, the package, the signature and the
// version, one a line. It has to match the values that install() passes.
constexpr const char* HELPER_ARGS =
    "/usr/lib/velmora-launcher/install-update\n/tmp/private/package-x.deb\n"
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZQo=\n2.1.0\n";

// How a stand-in for pkexec or sudo behaves: its status and what it writes to standard error.
struct Tool {
  int status = 0;
  std::string err;
};

// Stand-ins for pkexec and sudo. Each run appends its arguments (one a line, then "--end--") to
// <name>.args; sudo also appends its standard input to sudo.stdin. sudo answers "-n" runs with
// `quiet` and the others with `asking`.
class PackageInstallerTest : public ::testing::Test {
 protected:
  // `other` matters for sudo alone, as its answer to runs without "-n". The error text is placed
  // between single quotes in the script, so it must not contain one itself.
  void fake_tool(const std::string& name, const Tool& tool, const Tool& other = {}) {
    const auto path = dir / name;
    const auto record = (dir / name).string();
    const auto answer = [](const Tool& t) {
      return "printf '%s' '" + t.err + "' >&2; exit " + std::to_string(t.status);
    };
    // An empty argument is recorded as a blank line. Appending keeps the earlier runs, so a test
    // can check their order as well as their content.
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" --end-- >> \"" + record + ".args\"\n";
    if (name == "sudo") {
      // A "-n" run exits here, before the script reads its input, so sudo.stdin holds only what
      // the asking runs were given.
      script += "if [ \"$1\" = -n ]; then " + answer(tool) + "; fi\n";
      // cat returns at the end of input, so the installer has to close its end after writing the
      // password.
      script += "cat >> \"" + record + ".stdin\"\n" + answer(other) + "\n";
    } else {
      script += answer(tool) + "\n";
    }
    testing::write_file(path, script);
    ::chmod(path.c_str(), 0755);
  }

  std::string args_of(const std::string& name) const {
    // No record means that the tool did not run. A run leaves at least "--end--", so an empty
    // result cannot stand for one.
    if (!std::filesystem::exists(dir / (name + ".args"))) return {};
    return testing::read_file(dir / (name + ".args"));
  }

  // The tools are given by full path into the temporary folder, which keeps the real pkexec and
  // sudo out of the tests. An empty `password` plays a user who cancels the dialog.
  Status install(std::optional<std::string> password) {
    PackageTools tools{(dir / "pkexec").string(), (dir / "sudo").string(),
                       "/usr/lib/velmora-launcher/install-update"};
    PackageToolInstaller installer(
        [&]() -> std::optional<SecretText> {
          // Counted before the password is looked at, so a cancelled dialog counts too.
          ++prompts;
          if (!password) return std::nullopt;
          return SecretText(*password);
        },
        tools);
    return installer.install("/tmp/private/package-x.deb", {SIGNATURE, "2.1.0"});
  }

  testing::TempDir dir;
  int prompts = 0;
};

const std::string ONE_RUN = std::string(HELPER_ARGS) + "--end--\n";
// With "-n" sudo fails instead of asking, and "--" ends its own options before the helper's
// command.
const std::string QUIET_RUN = "-n\n--\n" + ONE_RUN;
// "-S" reads the password from standard input and "-k" ignores cached credentials. The blank line
// is the empty prompt given to "-p".
const std::string ASKING_RUN = "-S\n-k\n-p\n\n--\n" + ONE_RUN;

// pkexec reports this with status 127, which the cases below also use for a refused user and for
// its own failures, so the text has to tell them apart.
constexpr const char* NO_AGENT =
    "Error executing command as another user: No authentication agent found.\n";

TEST_F(PackageInstallerTest, ThePrivilegePromptRunsTheHelperWithThePackageItsSignatureAndVersion) {
  fake_tool("pkexec", {0, ""});
  fake_tool("sudo", {0, ""});
  const auto done = install("pw");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(args_of("pkexec"), ONE_RUN);
  EXPECT_EQ(args_of("sudo"), "");
  EXPECT_EQ(prompts, 0);
}

// The password callback would answer "pw", but the quiet run succeeds and it must not be called.
TEST_F(PackageInstallerTest, WithoutAPromptSudoIsTriedWithoutAPasswordFirst) {
  fake_tool("pkexec", {127, NO_AGENT});
  fake_tool("sudo", {0, ""});
  const auto done = install("pw");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(args_of("sudo"), QUIET_RUN);
  EXPECT_EQ(prompts, 0) << "sudo needed no password";
}

TEST_F(PackageInstallerTest, APasswordIsAskedForOnlyWhenSudoNeedsOne) {
  for (const bool pkexec_present : {true, false}) {
    SCOPED_TRACE(pkexec_present ? "no authentication agent" : "no pkexec");
    // The scripts append to their records, so the first round's would otherwise show up in the
    // second. Removing pkexec itself is what makes it missing there.
    for (const char* leftover : {"pkexec", "sudo.args", "sudo.stdin"})
      std::filesystem::remove(dir / leftover);
    if (pkexec_present) fake_tool("pkexec", {127, NO_AGENT});
    fake_tool("sudo", {1, "sudo: a password is required\n"}, {0, ""});
    const auto done = install("s3cret pass");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(args_of("sudo"), QUIET_RUN + ASKING_RUN)
        << "the password is never on the command line";
    // The password arrives as one line, with a newline added after it.
    EXPECT_EQ(testing::read_file(dir / "sudo.stdin"), "s3cret pass\n");
  }
  // One for each of the two rounds.
  EXPECT_EQ(prompts, 2);
}

// Each row gives the tools' answers and the message expected from them. For the failing package
// tool, "E: Broken packages" is dropped and the last line is used without its "install-update: "
// prefix, while sudo's own "sudo: " prefix stays in the message.
TEST_F(PackageInstallerTest, EachRefusalSaysWhyAndGoesNoFurther) {
  struct Case {
    const char* name;
    std::optional<Tool> pkexec;  // none: not installed
    std::optional<Tool> sudo;    // none: not installed; else its answer to "-n"
    Tool sudo_asking;
    std::optional<std::string> password;
    const char* error;
    bool sudo_runs;
  };
  // The prompt count expected at the end of the loop compares against this text, so the rows that
  // need a password share it.
  const Tool needs_password{1, "sudo: a password is required\n"};
  const Case cases[] = {
      {"prompt dismissed",
       Tool{126, "Error executing command as another user: Request dismissed\n"},
       Tool{0, ""},
       {},
       "pw",
       "the update installation was cancelled",
       false},
      {"not authorised",
       Tool{127,
            "Error executing command as another user: Not authorized\n\nThis incident has "
            "been reported.\n"},
       Tool{0, ""},
       {},
       "pw",
       "the update could not be installed: this user is not authorised to install software",
       false},
      {"pkexec's own failure",
       Tool{127, "Cannot run program /x: No such file or directory\n"},
       Tool{0, ""},
       {},
       "pw",
       "the update could not be installed: Cannot run program /x: No such file or directory",
       false},
      {"the helper refuses",
       Tool{3, "install-update: the package changed after it was verified\n"},
       Tool{0, ""},
       {},
       "pw",
       "the update could not be installed: the package changed after it was verified",
       false},
      {"the package tool fails",
       Tool{4, "E: Broken packages\ninstall-update: /usr/bin/apt-get ended with status 100\n"},
       Tool{0, ""},
       {},
       "pw",
       "the update could not be installed: /usr/bin/apt-get ended with status 100",
       false},
      {"neither tool",
       std::nullopt,
       std::nullopt,
       {},
       "pw",
       "the update could not be installed: no privilege prompt is available on this desktop, and "
       "sudo is not installed",
       false},
      {"no agent, and no sudo",
       Tool{127, NO_AGENT},
       std::nullopt,
       {},
       "pw",
       "the update could not be installed: no privilege prompt is available on this desktop, and "
       "sudo is not installed",
       false},
      {"not in sudoers",
       std::nullopt,
       Tool{1, "sudo: user is not in the sudoers file.\n"},
       {},
       "pw",
       "the update could not be installed: sudo: user is not in the sudoers file.",
       true},
      {"password dialog cancelled",
       std::nullopt,
       needs_password,
       {},
       std::nullopt,
       "the update installation was cancelled",
       true},
      {"wrong password", Tool{127, NO_AGENT}, needs_password,
       Tool{1, "Sorry, try again.\nsudo: 1 incorrect password attempt\n"}, "bad",
       "the update could not be installed: the password was not accepted", true},
      {"the helper refuses under sudo", std::nullopt, needs_password,
       Tool{3, "install-update: must be run as root\n"}, "pw",
       "the update could not be installed: must be run as root", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripts go as well as the records; otherwise a row with a tool missing would find the
    // previous row's.
    for (const char* leftover : {"pkexec", "sudo", "pkexec.args", "sudo.args", "sudo.stdin"})
      std::filesystem::remove(dir / leftover);
    if (c.pkexec) fake_tool("pkexec", *c.pkexec);
    if (c.sudo) fake_tool("sudo", *c.sudo, c.sudo_asking);
    // The counter runs on through all rows, so each row is judged by the difference.
    const int prompts_before = prompts;
    const auto done = install(c.password);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(!args_of("sudo").empty(), c.sudo_runs);
    // One prompt is expected only when sudo exists and its quiet answer is the password message.
    // "not in sudoers" also ends with status 1, but its text differs, so it expects 0; "wrong
    // password" expects 1, which means no second try.
    EXPECT_EQ(prompts - prompts_before,
              c.sudo && c.sudo->status == 1 && c.sudo->err == needs_password.err ? 1 : 0);
  }
}

}  // namespace
}  // namespace launcher::updater
