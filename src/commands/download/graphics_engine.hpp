#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace launcher::commands::download {

// Body of "get_graphics_engine": the number on the first parsable "graphicsEngine:" line of the
// game client's config.otml, 0 when there is none or the file cannot be read.
[[nodiscard]] Result<std::int32_t> get_graphics_engine();

// The line rule over the file's text.
std::int32_t parse_graphics_engine(std::string_view config_text);

}  // namespace launcher::commands::download
