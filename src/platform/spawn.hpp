#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace launcher::platform {

// Starts `program` with no arguments in `working_dir`, inheriting the environment and the
// standard streams. The caller keeps no handle: a background thread reaps the process when it
// ends, so a finished game never lingers in the process list as a zombie. The error is the
// system's description of why the start failed.
[[nodiscard]] Status spawn_detached(const std::filesystem::path& program,
                                    const std::filesystem::path& working_dir);

}  // namespace launcher::platform
