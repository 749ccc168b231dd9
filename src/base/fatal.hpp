#pragma once

#include <string_view>

namespace launcher {

// Exit status of conditions that ordinary use cannot cause (a configuration that does not
// parse, a configuration read before it is set).
inline constexpr int FATAL_EXIT_STATUS = 101;

// Writes `message` as one line to standard error and ends the process with status 101 at once,
// without running static destructors under threads that may still be working.
[[noreturn]] void fatal(std::string_view message);

}  // namespace launcher
