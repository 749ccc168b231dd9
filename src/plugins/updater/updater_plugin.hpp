#pragma once

#include <memory>

#include "shell/plugin.hpp"

namespace launcher::plugins::updater {

// "updater.*": the launcher's own update from the signed feed named in the manifest. "check" and
// "download_and_install" work; the separate "download" and "install" answer NOT_AVAILABLE.
std::unique_ptr<shell::Plugin> make_updater_plugin();

inline constexpr const char* NOT_AVAILABLE =
    "The launcher self-update is not available in this build";

}  // namespace launcher::plugins::updater
