#pragma once

#include "base/app_handle.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace launcher::commands::download {

// Body of "repair_client": wipes the installation (keeping the HD map aside in "hdmap-keep")
// and synchronises it from scratch.
[[nodiscard]] Result<Json> repair_client(AppHandle& app);

}  // namespace launcher::commands::download
