#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace launcher {

// Argument extraction: a missing argument or one of the wrong JSON type fails with a text that
// names the argument and the command.
[[nodiscard]] Result<std::string> string_arg(const Json& args, std::string_view name,
                                             std::string_view command);
// Any JSON value, null included; only its absence fails.
[[nodiscard]] Result<Json> value_arg(const Json& args, std::string_view name,
                                     std::string_view command);
// A whole number of zero or more.
[[nodiscard]] Result<std::uint64_t> unsigned_arg(const Json& args, std::string_view name,
                                                 std::string_view command);
[[nodiscard]] Result<Json> object_arg(const Json& args, std::string_view name,
                                      std::string_view command);

}  // namespace launcher
