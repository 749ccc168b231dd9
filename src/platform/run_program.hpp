#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace launcher::platform {

// Runs `argv[0]` (an absolute path; no shell) with `argv`, inheriting the environment and
// output streams, and waits for it. With `input`, the bytes go to its standard input through a
// pipe, which is then closed; without, standard input is inherited. The answer is the exit
// status, or -1 when a signal ended it; the error is why it could not start.
[[nodiscard]] Result<int> run_program(const std::vector<std::string>& argv,
                                      std::optional<std::string_view> input = std::nullopt);

}  // namespace launcher::platform
