#pragma once

#include <filesystem>

#include "install_update/refusal.hpp"

namespace launcher::install_update {

// A new folder of this run's own (mode 0700) under `work_root`, which must be a real folder
// that only its owner, this user, may change or enter; it is made so when missing.
[[nodiscard]] Checked<std::filesystem::path> make_run_folder(
    const std::filesystem::path& work_root);

}  // namespace launcher::install_update
