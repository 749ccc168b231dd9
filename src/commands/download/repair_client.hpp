#pragma once

#include "lib/app_handle.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace launcher::commands::download {

// Body of "repair_client": wipes the installation (keeping the HD map aside in "hdmap-keep")
// and synchronises it from scratch.
Result<Json> repair_client(AppHandle& app);

}  // namespace launcher::commands::download
