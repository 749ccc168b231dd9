#pragma once

#include <optional>

#include "base/app_handle.hpp"
#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "downloader/client/download_outcome.hpp"

namespace launcher::commands::download {

// STAGED_UPDATE: at most one downloaded update waiting for the game to close. Held only for
// short sections; no file work happens under its lock.
using StagedUpdateSlot = Guarded<std::optional<downloader::StagedUpdate>>;

// The process-wide slot, created empty on first use.
StagedUpdateSlot& staged_update_lock();

// Replaces whatever waits with `update` and announces it with "update-staged".
void store_staged_update(AppHandle& app, downloader::StagedUpdate update);

// Body of "has_staged_update".
bool has_staged_update();

// The launch check: whether an update waits, without waiting for the lock. A slot that is busy
// at this instant counts as empty, so a launch is never held up.
bool staged_update_waiting_now();

// Empties the slot; the discarded update's files stay on disk.
void discard_staged_update();

// Body of "apply_update": takes the update out (unless the client still runs) and installs it.
[[nodiscard]] Result<Json> apply_update(AppHandle& app);

}  // namespace launcher::commands::download
