#pragma once

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace launcher {

// Errors are values: the text is the system's own message, built from its templates.
template <class T>
using Result = tl::expected<T, std::string>;

using Status = Result<void>;

inline tl::unexpected<std::string> fail(std::string text) {
  return tl::unexpected<std::string>(std::move(text));
}

}  // namespace launcher
