#pragma once

#include <cstddef>
#include <span>
#include <system_error>

namespace launcher {

// Writes every byte to `fd`, going on after short writes and interruptions. A write that takes
// no bytes counts as an I/O error rather than a reason to try for ever.
std::error_code write_all(int fd, std::span<const std::byte> bytes);

}  // namespace launcher
