#pragma once

#include "base/app_handle.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace launcher::commands::download {

// Body of "start_download": brings the installation in step with the content server, or stages
// the update while the game runs. Waits for a synchronisation of the same installation that is
// already in progress.
[[nodiscard]] Result<Json> start_download(AppHandle& app);

// The same body for a caller that already holds the installation's SyncLock (repair).
[[nodiscard]] Result<Json> start_download_locked(AppHandle& app);

}  // namespace launcher::commands::download
