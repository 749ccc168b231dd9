#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

namespace launcher::commands::files {

// Body of "clean_client": removes installed files that `manifest` does not list (never the HD
// map) and answers their relative paths.
[[nodiscard]] Result<Json> clean_client(const Json& manifest);

// Body of "read_client_files": every installed file with its size and digest, keys in
// ascending byte order.
[[nodiscard]] Result<Json> read_client_files();

}  // namespace launcher::commands::files
