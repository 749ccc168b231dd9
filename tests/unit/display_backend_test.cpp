/*
 * Checks which GDK backend, if any, `decide_display_backend` settles on and what warning goes with
 * it. Each row of the table gives command line arguments, environment variables and the two
 * expected results; one parameterised test feeds them in and compares both. The environment is
 * built from the row's own map rather than set in the process.
 */
#include "platform/display_backend.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/fake_environment.hpp"

namespace launcher::platform {
namespace {

// One row: the inputs, then the two outcomes. The outcomes are separate fields because a request
// can be dropped with a warning or, like white space or invalid UTF-8, without one.
struct BackendCase {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  // std::nullopt means that no backend is chosen, which is not the same as an empty name.
  std::optional<std::string> backend;
  std::optional<std::string> warning;
};

class DisplayBackend : public ::testing::TestWithParam<BackendCase> {};

TEST_P(DisplayBackend, Decides) {
  const auto& c = GetParam();
  const auto decision = decide_display_backend(c.args, testing::environment_of(c.env));
  EXPECT_EQ(decision.gdk_backend, c.backend);
  EXPECT_EQ(decision.warning, c.warning);
}

// The rows fix an order. The first recognised flag wins, and a flag beats `VELM_GDK_BACKEND`. The
// variable is trimmed and lowered before it is compared, while a flag is taken as written, so
// `--X11` counts for nothing. The backend asked for then needs its display variable to be set,
// though it may be empty. If it is not set, the other backend is not tried, even when its own
// variable is there.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayBackend,
    ::testing::Values(
        BackendCase{"nothing_requested", {}, {{"DISPLAY", ":0"}}, std::nullopt, std::nullopt},
        BackendCase{"x11_flag_without_display",
                    {"--x11"},
                    {},
                    std::nullopt,
                    "launcher: ignoring x11 backend request \u2014 DISPLAY is not set"},
        BackendCase{"first_flag_wins_after_unrelated_option",
                    {"--verbose", "--wayland", "--x11"},
                    {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
                    "wayland",
                    std::nullopt},
        BackendCase{"flag_beats_variable",
                    {"--x11"},
                    {{"VELM_GDK_BACKEND", "wayland"}, {"DISPLAY", ":0"}},
                    "x11",
                    std::nullopt},
        BackendCase{"upper_case_flag_ignored_variable_decides",
                    {"--X11"},
                    {{"VELM_GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", "w"}},
                    "wayland",
                    std::nullopt},
        BackendCase{"variable_trimmed_and_lowered",
                    {},
                    {{"VELM_GDK_BACKEND", "  X11 \t"}, {"DISPLAY", ":1"}},
                    "x11",
                    std::nullopt},
        BackendCase{"empty_display_counts_as_present",
                    {},
                    {{"VELM_GDK_BACKEND", "x11"}, {"DISPLAY", ""}},
                    "x11",
                    std::nullopt},
        BackendCase{"unknown_request_quoted",
                    {},
                    {{"VELM_GDK_BACKEND", "mir"}},
                    std::nullopt,
                    "launcher: ignoring unknown display backend \"mir\" (expected wayland or x11)"},
        BackendCase{"unknown_request_escaped",
                    {},
                    {{"VELM_GDK_BACKEND", "a\"b\\c\x01"}},
                    std::nullopt,
                    "launcher: ignoring unknown display backend \"a\\\"b\\\\c\\u{1}\" (expected "
                    "wayland or x11)"},
        BackendCase{"wayland_without_wayland_display",
                    {},
                    {{"VELM_GDK_BACKEND", "wayland"}, {"DISPLAY", ":0"}},
                    std::nullopt,
                    "launcher: ignoring wayland backend request \u2014 WAYLAND_DISPLAY is not set"},
        BackendCase{
            "only_white_space", {}, {{"VELM_GDK_BACKEND", " \t "}}, std::nullopt, std::nullopt},
        BackendCase{"invalid_utf8_ignored",
                    {},
                    {{"VELM_GDK_BACKEND", "x\xff"}},
                    std::nullopt,
                    std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace launcher::platform
