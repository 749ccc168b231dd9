/*
 * Runs the update helper on real Debian packages and minisign signatures and checks its exit
 * status, its exact words and what it leaves on disk. The fixture points the helper's settings at
 * a temporary folder and replaces dpkg-query and the package tool with shell scripts. The second
 * script writes down what it was given, so the presence of its record shows whether anything got
 * as far as installation. One test installs, one walks through the refusals, one lets the package
 * tool fail, and the last starts the built helper as a process of its own.
 */
#include "install_update/install_update.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/capture_program.hpp"
#include "support/debian_package.hpp"
#include "support/minisign_key.hpp"
#include "support/temp_dir.hpp"

namespace launcher::install_update {
namespace {

namespace fs = std::filesystem;

// Both the first line and the mode are needed for the script to be started directly as a program.
void make_program(const fs::path& path, const std::string& script) {
  testing::write_file(path, "#!/bin/sh\n" + script);
  ::chmod(path.c_str(), 0755);
}

// The helper in-process with a work root and a key file of the test's own, the real dpkg-deb
// and dpkg, and stand-ins for dpkg-query (answering `installed`) and for the package tool, which
// records the path it was given, the bytes there and the mode of their folder.
class InstallUpdateTest : public ::testing::Test {
 protected:
  InstallUpdateTest() {
    // The mode set next matters: the helper refuses a key file that others may write to, and the
    // mode left by the copy may depend on the umask.
    fs::copy_file(key.public_key_file(), settings.key_file);
    ::chmod(settings.key_file.c_str(), 0644);
    // The empty loop leaves the last argument in p, so the package path is found however many
    // options precede it: for "install X" p ends as X. The bytes and the folder's mode must be
    // recorded while the tool runs, because the helper removes its copy afterwards. TOOL_STATUS
    // lets a test choose the exit status.
    make_program(tool, "for p; do :; done\nprintf '%s\\n' \"$p\" > '" +
                           (dir / "tool.path").string() + "'\ncp \"$p\" '" +
                           (dir / "tool.bytes").string() +
                           "'\nstat -c %a \"$(dirname \"$p\")\" > '" +
                           (dir / "tool.mode").string() + "'\nexit ${TOOL_STATUS:-0}\n");
    installed("installed 2.0.1");
    // Only the caller's folder is made here; the work root is left to the helper.
    fs::create_directories(dir / "private");
  }

  // What the stand-in dpkg-query answers; no answer: dpkg's words for a package it never saw.
  void installed(const std::string& answer) const {
    // Rewrites the script each time, so the latest answer holds until the next call. The answer
    // has the form "installed 2.0.1", a state and a version, and lands between single quotes, so
    // it must not contain one itself.
    make_program(
        settings.dpkg_query,
        answer.empty()
            ? "echo 'dpkg-query: no packages found matching velmora-launcher' >&2; exit 1\n"
            : "printf '%s' '" + answer + "'\n");
  }

  // A signed package in the caller's folder: its path and its signature's base64 text.
  std::pair<std::string, std::string> signed_package(const std::string& name,
                                                     const std::string& version,
                                                     const testing::MinisignKey& by) {
    // Name and version make up the file name, so a second call with the same pair overwrites the
    // first package.
    const auto path = dir / "private" / (name + "_" + version + ".deb");
    testing::make_debian_package(path, name, version, 20'000);
    // Signs last, since the signature covers the finished file.
    return {path.string(), by.sign(path)};
  }

  // Runs the helper; answers its status and what it said.
  std::pair<int, std::string> run_helper(const std::vector<std::string>& args) {
    ::testing::internal::CaptureStderr();
    // The helper runs inside the test process, so its messages go to this process's stderr. The
    // capture has to be closed after each run, as GoogleTest allows only one at a time.
    const int status = run(args, settings);
    return {status, ::testing::internal::GetCapturedStderr()};
  }

  // The record is never deleted, so in a loop one unwanted run makes every later check fail as
  // well.
  bool tool_ran() const { return fs::exists(dir / "tool.path"); }

  const testing::MinisignKey& key = testing::first_key();
  // Declared before the tool and the settings, whose initial values are paths inside it.
  testing::TempDir dir;
  const fs::path tool = dir / "apt-get";
  // The installer is a command with its leading arguments. Without require_root = false the tests
  // would work only for root.
  Settings settings{.work_root = dir / "root",
                    .key_file = dir / "update-key.pub",
                    .package_name = "velmora-launcher",
                    .installer = {tool.string(), "install"},
                    .dpkg_query = (dir / "dpkg-query").string(),
                    .require_root = false};
};

TEST_F(InstallUpdateTest, InstallsItsOwnCheckedCopyInAFolderOfItsOwnAndRemovesIt) {
  const auto [package, signature] = signed_package("velmora-launcher", "2.1.0", key);
  // Read before the run, so that both the copy the tool saw and the caller's file can be compared
  // with the original state.
  const auto bytes = testing::read_file(package);
  const auto [status, said] = run_helper({package, signature, "2.1.0"});
  ASSERT_EQ(status, INSTALLED) << said;
  EXPECT_EQ(said, "");
  // The record ends with the newline that the script's printf adds, which is why the expected
  // ending below has one too.
  const auto given = testing::read_file(dir / "tool.path");
  EXPECT_TRUE(given.starts_with((dir / "root/update-").string())) << given;
  EXPECT_TRUE(given.ends_with("/package.deb\n")) << given;
  EXPECT_TRUE(testing::read_file(dir / "tool.bytes") == bytes);
  EXPECT_EQ(testing::read_file(dir / "tool.mode"), "700\n");
  EXPECT_TRUE(fs::is_empty(dir / "root")) << "the copy and its folder are removed";
  EXPECT_TRUE(testing::read_file(package) == bytes);
}

// Whatever the caller offers, only the launcher's own package, signed with the key file, at the
// offered version and newer than the installed one is handed to the package tool.
TEST_F(InstallUpdateTest, RefusesWhatItCannotTrustAndInstallsNothing) {
  const auto good = signed_package("velmora-launcher", "2.1.0", key);
  const auto foreign = signed_package("velmora-tools", "2.1.0", key);
  const auto older = signed_package("velmora-launcher", "2.0.0", key);
  const auto same = signed_package("velmora-launcher", "2.0.1", key);
  // In Debian versions a tilde sorts before everything, even the end of the text, so 2.0.1~rc1 is
  // older than 2.0.1.
  const auto before_release = signed_package("velmora-launcher", "2.0.1~rc1", key);
  const auto later = signed_package("velmora-launcher", "2.2.0", key);
  // Uses 2.1.1 because a second 2.1.0 would overwrite the good package, whose file name it would
  // share.
  const auto other_key = signed_package("velmora-launcher", "2.1.1", testing::second_key());
  const auto swapped = (dir / "private/swapped.deb").string();
  // An intact package that is later offered with the signature of another file.
  fs::copy_file(foreign.first, swapped);
  const auto not_a_package = (dir / "private/text.deb").string();
  testing::write_file(not_a_package, std::string(5000, 'x'));
  // Signed with the right key, so that the refusal has to come from reading the package and not
  // from the signature.
  const auto not_a_package_signature = key.sign(not_a_package);
  const auto huge = (dir / "private/huge.deb").string();
  testing::write_file(huge, "");
  // 256 shifted left by 20 is 268'435'456 bytes; the added one makes the file the smallest that is
  // too large.
  fs::resize_file(huge, (std::uint64_t{256} << 20) + 1);  // sparse: nothing is written
  fs::create_directories(dir / "elsewhere");
  // The link leads to the good package and is offered with its matching signature, leaving the
  // link itself as the only reason to refuse.
  fs::create_symlink(good.first, dir / "private/link.deb");
  ::mkfifo((dir / "private/fifo.deb").c_str(), 0600);
  const auto link = (dir / "private/link.deb").string();
  // An ordinary blocking open of a FIFO for reading waits for a writer, and none ever comes here.
  // Such an open would hang this case instead of failing it.
  const auto fifo = (dir / "private/fifo.deb").string();
  const auto key_file = settings.key_file.string();
  // The helper's messages name the owner it expects, which depends on who runs the tests.
  const std::string owner = ::geteuid() == 0 ? "root" : "this user";
  const auto signature_fails =
      "the package's signature does not verify with the update key " + key_file;

  // A case's before() runs just ahead of the helper. By default it does nothing, and what it
  // changes is not undone afterwards.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;  // ending with "…": the start of the message
    std::function<void()> before = [] {};
  };
  // The order counts, since all cases share one fixture and inherit the state left by those above.
  // An epoch outranks the rest of a version, so 2.1.0 is older than 1:2.0.1; the case after it
  // therefore puts 2.0.1 back. The key file is likewise loosened, overwritten, removed and
  // restored in turn. A new case has to fit into this sequence or set up all it needs.
  const Case cases[] = {
      {"no version",
       {good.first, good.second},
       USAGE,
       "usage: install-update PACKAGE SIGNATURE VERSION"},
      {"a relative path",
       {"private/x.deb", good.second, "2.1.0"},
       USAGE,
       "private/x.deb is not the absolute path of a .deb file"},
      {"not a .deb",
       {(dir / "private/x.zip").string(), good.second, "2.1.0"},
       USAGE,
       (dir / "private/x.zip").string() + " is not the absolute path of a .deb file"},
      {"a signature that is no signature file",
       {good.first, "c2lnbmF0dXJl", "2.1.0"},
       USAGE,
       "the signature is not the base64 text of a minisign signature file"},
      {"a version with a space",
       {good.first, good.second, "2.1.0 x"},
       USAGE,
       "2.1.0 x is not a package version"},
      {"a version that is an option",
       {good.first, good.second, "--force"},
       USAGE,
       "--force is not a package version"},
      {"a foreign package",
       {foreign.first, foreign.second, "2.1.0"},
       REFUSED,
       "the update package is velmora-tools, not velmora-launcher"},
      {"an older one",
       {older.first, older.second, "2.0.0"},
       REFUSED,
       "the update package's version 2.0.0 is not newer than the installed 2.0.1"},
      {"the installed one again",
       {same.first, same.second, "2.0.1"},
       REFUSED,
       "the update package's version 2.0.1 is not newer than the installed 2.0.1"},
      {"a release candidate of the installed one",
       {before_release.first, before_release.second, "2.0.1~rc1"},
       REFUSED,
       "the update package's version 2.0.1~rc1 is not newer than the installed 2.0.1"},
      {"older than an installed version with an epoch",
       {good.first, good.second, "2.1.0"},
       REFUSED,
       "the update package's version 2.1.0 is not newer than the installed 1:2.0.1",
       [&] { installed("installed 1:2.0.1"); }},
      {"another version than offered",
       {later.first, later.second, "2.1.0"},
       REFUSED,
       "the update package is version 2.2.0, not the offered 2.1.0",
       [&] { installed("installed 2.0.1"); }},
      {"unsigned: signed with another key",
       {other_key.first, other_key.second, "2.1.1"},
       REFUSED,
       signature_fails},
      {"a swapped file", {swapped, good.second, "2.1.0"}, REFUSED, signature_fails},
      {"signed, but no package",
       {not_a_package, not_a_package_signature, "2.1.0"},
       REFUSED,
       "the update is not a readable Debian package: dpkg-deb: error: …"},
      {"larger than any update",
       {huge, good.second, "2.1.0"},
       REFUSED,
       huge + " is larger than 256 MiB"},
      {"a link",
       {link, good.second, "2.1.0"},
       REFUSED,
       "cannot open " + link + ": Too many levels of symbolic links"},
      {"a FIFO", {fifo, good.second, "2.1.0"}, REFUSED, fifo + " is not a regular file"},
      {"nothing installed to update",
       {good.first, good.second, "2.1.0"},
       REFUSED,
       "velmora-launcher is not installed, so there is nothing to update",
       [&] { installed(""); }},
      {"only its configuration left",
       {good.first, good.second, "2.1.0"},
       REFUSED,
       "velmora-launcher is not installed, so there is nothing to update",
       [&] { installed("config-files 2.0.1"); }},
      {"a key file others may change",
       {good.first, good.second, "2.1.0"},
       REFUSED,
       "the update key " + key_file + " is not a file that only " + owner + " may change",
       [&] {
         // The case before left only configuration files behind, which would be a reason of its
         // own to refuse.
         installed("installed 2.0.1");
         ::chmod(key_file.c_str(), 0664);
       }},
      {"a key file that is no key",
       {good.first, good.second, "2.1.0"},
       REFUSED,
       "the update key " + key_file + " is not a minisign public key",
       [&] {
         ::chmod(key_file.c_str(), 0644);
         // A Debian package takes the key's place: the file can be read, but its content is no
         // key.
         fs::copy_file(good.first, key_file, fs::copy_options::overwrite_existing);
       }},
      {"no key file",
       {good.first, good.second, "2.1.0"},
       SYSTEM_ERROR,
       "cannot read the update key " + key_file + ": No such file or directory",
       [&] { fs::remove(key_file); }},
      {"a work root others may enter",
       {good.first, good.second, "2.1.0"},
       REFUSED,
       (dir / "root").string() + " is not a folder of " + owner + " alone",
       [&] {
         // Brings back the key that the previous case removed. A plain copy suffices because the
         // file is gone.
         fs::copy_file(key.public_key_file(), key_file);
         ::chmod(key_file.c_str(), 0644);
         // Does nothing if an earlier case already left the folder, so the mode is set separately
         // afterwards.
         fs::create_directories(dir / "root");
         ::chmod((dir / "root").c_str(), 0755);
       }},
      {"a work root that is a link",
       {good.first, good.second, "2.1.0"},
       REFUSED,
       (dir / "root").string() + " is not a folder of " + owner + " alone",
       [&] {
         // The folder has to go first, as a link cannot be created over an existing path.
         fs::remove_all(dir / "root");
         fs::create_directory_symlink(dir / "elsewhere", dir / "root");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const auto [status, said] = run_helper(c.args);
    EXPECT_EQ(status, c.status);
    if (c.message.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so cutting 3 from the size removes exactly that
      // one character. The rest is compared as a prefix, because what follows is dpkg-deb's own
      // wording.
      const auto start = "install-update: " + c.message.substr(0, c.message.size() - 3);
      EXPECT_TRUE(said.starts_with(start)) << said;
    } else {
      EXPECT_EQ(said, "install-update: " + c.message + "\n");
    }
    EXPECT_FALSE(tool_ran());
    // The folder may not exist yet, and is_empty would throw then. is_directory follows links, so
    // the linked work root of the last case needs the second condition.
    if (fs::is_directory(dir / "root") && !fs::is_symlink(dir / "root")) {
      EXPECT_TRUE(fs::is_empty(dir / "root")) << "the copy is removed";
    }
  }
  // Shows that nothing was written through the linked work root.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST_F(InstallUpdateTest, AFailedPackageToolIsReportedAndItsCopyRemoved) {
  const auto [package, signature] = signed_package("velmora-launcher", "2.1.0", key);
  ::setenv("TOOL_STATUS", "100", 1);
  const auto [status, said] = run_helper({package, signature, "2.1.0"});
  ::unsetenv("TOOL_STATUS");
  EXPECT_EQ(status, INSTALL_FAILED);
  EXPECT_EQ(said, "install-update: " + tool.string() + " ended with status 100\n");
  // The copy is removed after a failure just as after a success.
  EXPECT_TRUE(fs::is_empty(dir / "root"));
}

// The shipped helper, run by a user who is not root, looks at nothing of the caller's.
TEST_F(InstallUpdateTest, TheShippedHelperRefusesAnyoneButRoot) {
  // Two arguments instead of three, and no absolute path: checked first, they would give USAGE.
  // The expected REFUSED proves that the user is checked before the arguments.
  std::vector<std::string> argv = {VELMORA_INSTALL_UPDATE_PATH, "not a package", "no signature"};
  const testing::TempDir reachable;
  if (::geteuid() == 0) {
    // As nobody, from a copy that nobody can reach (the build tree may be in root's home).
    ::chmod(reachable.path().c_str(), 0755);
    fs::copy_file(argv[0], reachable / "install-update");
    argv[0] = (reachable / "install-update").string();
    // Comes after argv[0] was changed, since inserting in front moves the helper's path to a later
    // place. The "--" ends setpriv's own options.
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  }
  const auto run = platform::capture_program(argv);
  // Only says that the program could be run; a refusal by the helper is found in the status.
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, REFUSED);
  EXPECT_EQ(run->err, "install-update: must be run as root\n");
}

}  // namespace
}  // namespace launcher::install_update
