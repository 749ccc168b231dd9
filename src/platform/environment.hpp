#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::platform {

// Reads one environment variable: its raw bytes, or none when unset. The platform functions
// take one so tests can hand them a controlled environment instead of changing their own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
EnvLookup process_environment();

// The process's command-line arguments after the program name, from /proc/self/cmdline.
std::vector<std::string> process_arguments();

}  // namespace launcher::platform
