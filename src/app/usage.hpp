#pragma once

#include <optional>
#include <span>
#include <string>

namespace launcher {

// The window program's usage text when its arguments ask for it ("-h" or "--help" anywhere),
// in the layout the terminal programs print; nothing otherwise. The options it lists are the
// display-backend flags, which the manual page documents too.
std::optional<std::string> usage_request(std::span<const std::string> args);

}  // namespace launcher
