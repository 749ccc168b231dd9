#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace launcher::platform {

struct ProgramOutput {
  int status = 0;   // the exit status, or -1 when a signal ended it
  std::string out;  // standard output, its last CAPTURE_LIMIT bytes
  std::string err;  // standard error, the same
};

// Enough for a program's own messages; a chatty tool keeps its last words.
inline constexpr std::size_t CAPTURE_LIMIT = std::size_t{64} * 1024;

// As run_program, with standard output and standard error captured instead of inherited.
[[nodiscard]] Result<ProgramOutput> capture_program(
    const std::vector<std::string>& argv, std::optional<std::string_view> input = std::nullopt);

}  // namespace launcher::platform
