#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"

namespace launcher::commands::download {

// The client content base address for this platform ("S3_CDN_URL"), used exactly as written.
[[nodiscard]] Result<std::string> get_cdn_url();

// The HD map base address ("HDMAP_CDN_URL"), when configured as a string.
std::optional<std::string> get_hdmap_cdn_url();

}  // namespace launcher::commands::download
