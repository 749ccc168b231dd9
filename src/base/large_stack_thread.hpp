#pragma once

#include <cstddef>
#include <functional>

#include "base/result.hpp"

namespace launcher {

// Runs `work` on a new thread whose stack is `stack_bytes` large and waits for it to end.
// Fails (without running `work`) when the system refuses such a thread.
[[nodiscard]] Status run_on_large_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace launcher
