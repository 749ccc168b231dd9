#pragma once

#include <cstdint>
#include <filesystem>

#include "install_update/refusal.hpp"

namespace launcher::install_update {

// Copies the caller's package at `from` to a new file `to` (mode 0600), which is all that is
// checked and installed afterwards: what the caller does to its own file from then on changes
// nothing. `from` is opened once, never through a link, and must be a regular file of at most
// `max_bytes`.
[[nodiscard]] Checked<void> copy_package(const std::filesystem::path& from,
                                         const std::filesystem::path& to, std::uint64_t max_bytes);

}  // namespace launcher::install_update
