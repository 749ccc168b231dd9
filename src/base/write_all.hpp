#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <system_error>

namespace launcher {

// Writes every byte to `fd`, going on after short writes and interruptions. A write that takes
// no bytes counts as an I/O error rather than a reason to try for ever.
std::error_code write_all(int fd, std::span<const std::byte> bytes);

// Writes `line` and a newline to standard error in one go, so that lines written by several
// threads at once stay whole. A failure is ignored: there is nowhere left to report it.
void write_stderr_line(std::string_view line);

}  // namespace launcher
