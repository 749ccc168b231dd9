#pragma once

#include <string>

#include "base/result.hpp"

namespace launcher::commands::game {

// Body of "start_game": starts the executable that "CLIENTS" names for `client_name` from the
// install directory, with no arguments and the install directory as working directory.
[[nodiscard]] Status start_game(const std::string& client_name);

}  // namespace launcher::commands::game
