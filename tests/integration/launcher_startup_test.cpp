// The launcher's start-up as a process: failures before any window exists end it with 101.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace launcher {
namespace {

using testing::run_child;

// Runs the built launcher with no display to connect to. The warning has to be the first line of
// standard error and the fatal error the last, which shows that the backend request was judged
// before start-up failed.
TEST(LauncherStartup, WithoutADisplayItEndsWith101AfterTheBackendStep) {
  testing::TempDir home;
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::string warning;  // empty: no warning line expected
  };
  // An empty optional takes the variable out of the child's environment, so the desktop running
  // the tests cannot supply a display. The home and data folders point into the temporary folder,
  // where a stray write can be seen.
  const std::map<std::string, std::optional<std::string>> no_display = {
      {"DISPLAY", std::nullopt},      {"WAYLAND_DISPLAY", std::nullopt},
      {"GDK_BACKEND", std::nullopt},  {"VELM_GDK_BACKEND", std::nullopt},
      {"HOME", home.path().string()}, {"XDG_DATA_HOME", (home / "data").string()}};
  std::vector<Case> cases = {
      {{}, no_display, ""},
      {{"--x11"}, no_display, "launcher: ignoring x11 backend request \u2014 DISPLAY is not set"},
      {{},
       no_display,
       "launcher: ignoring unknown display backend \"mir\" (expected wayland or x11)"},
  };
  // Each case holds its own copy of the environment, so this changes the third one alone.
  cases[2].env["VELM_GDK_BACKEND"] = "mir";
  for (const auto& c : cases) {
    std::vector<std::string> argv = {VELMORA_LAUNCHER_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testing::ChildOptions options;
    options.env = c.env;
    const auto result = run_child(argv, options);
    EXPECT_EQ(result.exit_status, 101) << result.err;
    const auto lines = testing::lines_of(result.err);
    // Has to stop the test, since front() and back() must not be called on an empty vector.
    ASSERT_FALSE(lines.empty());
    if (!c.warning.empty()) {
      EXPECT_EQ(lines.front(), c.warning);
    }
    EXPECT_TRUE(lines.back().starts_with("error while running launcher application: "))
        << result.err;
    // The test never creates this folder, so finding it would mean that the launcher did.
    EXPECT_FALSE(std::filesystem::exists(home / "data")) << "nothing is written before the window";
  }
}

// The environment asks for the unknown backend "mir", yet standard error must stay empty: help is
// answered before the backend is looked at, even when "--x11" comes first.
TEST(LauncherStartup, HelpPrintsTheUsageAndEndsBeforeAnythingElse) {
  testing::TempDir home;
  const std::map<std::string, std::optional<std::string>> env = {
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"VELM_GDK_BACKEND", "mir"},
      {"HOME", home.path().string()},
      {"XDG_DATA_HOME", (home / "data").string()}};
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--x11", "--help"}}) {
    std::vector<std::string> argv = {VELMORA_LAUNCHER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::ChildOptions options;
    options.env = env;
    const auto result = run_child(argv, options);
    EXPECT_EQ(result.exit_status, 0) << args.back() << ": " << result.err;
    EXPECT_TRUE(result.out.starts_with("Velmora Launcher: ")) << result.out;
    // The newline and indent pin the option to the start of its own line, so a mention inside a
    // sentence does not count.
    EXPECT_NE(result.out.find("\n  --wayland "), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "") << "no display-backend warning, no window toolkit";
  }
  EXPECT_FALSE(std::filesystem::exists(home / "data"));
}

}  // namespace
}  // namespace launcher
