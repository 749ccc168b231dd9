#include "install_update/install_update.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "downloader/digest/sha256.hpp"
#include "platform/capture_program.hpp"
#include "support/temp_dir.hpp"

namespace launcher::install_update {
namespace {

namespace fs = std::filesystem;

std::string sha256_of(const std::string& bytes) {
  auto sha = downloader::Sha256::start();
  sha->update(std::as_bytes(std::span(bytes)));
  return *sha->finish();
}

// The helper in-process with a work root of the test's own and a stand-in package tool, which
// records the path it was given, the bytes there and the mode of their folder.
class InstallUpdateTest : public ::testing::Test {
 protected:
  InstallUpdateTest() {
    testing::write_file(package, bytes);
    testing::write_file(tool, "#!/bin/sh\nfor p; do :; done\nprintf '%s\\n' \"$p\" > '" +
                                  (dir / "tool.path").string() + "'\ncp \"$p\" '" +
                                  (dir / "tool.bytes").string() +
                                  "'\nstat -c %a \"$(dirname \"$p\")\" > '" +
                                  (dir / "tool.mode").string() + "'\nexit ${TOOL_STATUS:-0}\n");
    ::chmod(tool.c_str(), 0755);
    settings = Settings{dir / "root", {tool.string(), "install"}, false};
  }

  // Runs the helper; answers its status and what it said.
  std::pair<int, std::string> run_helper(const std::vector<std::string>& args) {
    ::testing::internal::CaptureStderr();
    const int status = run(args, settings);
    return {status, ::testing::internal::GetCapturedStderr()};
  }

  bool tool_ran() const { return fs::exists(dir / "tool.path"); }

  testing::TempDir dir;
  const fs::path package = dir / "private/package-x.deb";
  const fs::path tool = dir / "apt-get";
  const std::string bytes = std::string(200'000, 'p') + "end";
  Settings settings;
};

TEST_F(InstallUpdateTest, InstallsItsOwnCopyInAFolderOfItsOwnAndRemovesIt) {
  const auto [status, said] = run_helper({package.string(), sha256_of(bytes)});
  ASSERT_EQ(status, INSTALLED) << said;
  const auto given = testing::read_file(dir / "tool.path");
  EXPECT_TRUE(given.starts_with((dir / "root/update-").string())) << given;
  EXPECT_TRUE(given.ends_with("/package.deb\n")) << given;
  EXPECT_TRUE(testing::read_file(dir / "tool.bytes") == bytes);
  EXPECT_EQ(testing::read_file(dir / "tool.mode"), "700\n");
  EXPECT_TRUE(fs::is_empty(dir / "root")) << "the copy and its folder are removed";
  EXPECT_TRUE(testing::read_file(package) == bytes);
}

TEST_F(InstallUpdateTest, RefusesWhatItCannotTrustAndInstallsNothing) {
  const auto digest = sha256_of(bytes);
  fs::create_directories(dir / "elsewhere");
  fs::create_symlink(package, dir / "private/link.deb");
  ::mkfifo((dir / "private/fifo.deb").c_str(), 0600);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
    std::function<void()> before = [] {};
  };
  const Case cases[] = {
      {"no digest", {package.string()}, USAGE, "usage: install-update PACKAGE SHA256"},
      {"a relative path",
       {"private/package-x.deb", digest},
       USAGE,
       "private/package-x.deb is not the absolute path of a .deb file"},
      {"not a .deb",
       {(dir / "private/package-x.zip").string(), digest},
       USAGE,
       (dir / "private/package-x.zip").string() + " is not the absolute path of a .deb file"},
      {"a digest in capitals",
       {package.string(), "AB" + digest.substr(2)},
       USAGE,
       "the digest is not a SHA-256 in lower-case hexadecimal"},
      {"a link",
       {(dir / "private/link.deb").string(), digest},
       REFUSED,
       "cannot open " + (dir / "private/link.deb").string() +
           ": Too many levels of symbolic links"},
      {"a FIFO",
       {(dir / "private/fifo.deb").string(), digest},
       REFUSED,
       (dir / "private/fifo.deb").string() + " is not a regular file"},
      {"changed after verification",
       {package.string(), sha256_of(bytes + "x")},
       REFUSED,
       "the package changed after it was verified"},
      {"a work root others may enter",
       {package.string(), digest},
       REFUSED,
       (dir / "root").string() + " is not a folder of root alone",
       [&] {
         fs::create_directories(dir / "root");
         ::chmod((dir / "root").c_str(), 0755);
       }},
      {"a work root that is a link",
       {package.string(), digest},
       REFUSED,
       (dir / "root").string() + " is not a folder of root alone",
       [&] {
         fs::remove_all(dir / "root");
         fs::create_directory_symlink(dir / "elsewhere", dir / "root");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const auto [status, said] = run_helper(c.args);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(said, "install-update: " + c.message + "\n");
    EXPECT_FALSE(tool_ran());
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST_F(InstallUpdateTest, AFailedPackageToolIsReportedAndItsCopyRemoved) {
  ::setenv("TOOL_STATUS", "100", 1);
  const auto [status, said] = run_helper({package.string(), sha256_of(bytes)});
  ::unsetenv("TOOL_STATUS");
  EXPECT_EQ(status, INSTALL_FAILED);
  EXPECT_EQ(said, "install-update: " + tool.string() + " ended with status 100\n");
  EXPECT_TRUE(fs::is_empty(dir / "root"));
}

// The shipped helper, run by a user who is not root, does nothing at all.
TEST_F(InstallUpdateTest, TheShippedHelperRefusesAnyoneButRoot) {
  std::vector<std::string> argv = {VELMORA_INSTALL_UPDATE_PATH, package.string(), sha256_of(bytes)};
  const testing::TempDir reachable;
  if (::geteuid() == 0) {
    // As nobody, from a copy that nobody can reach (the build tree may be in root's home).
    ::chmod(reachable.path().c_str(), 0755);
    fs::copy_file(argv[0], reachable / "install-update");
    argv[0] = (reachable / "install-update").string();
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  }
  const auto run = platform::capture_program(argv);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status, REFUSED);
  EXPECT_EQ(run->err, "install-update: must be run as root\n");
}

}  // namespace
}  // namespace launcher::install_update
