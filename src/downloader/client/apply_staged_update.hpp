#pragma once

#include "base/events.hpp"
#include "downloader/client/download_outcome.hpp"
#include "downloader/sync_context.hpp"

namespace launcher::downloader {

// Installs an update that was taken out of the staged slot: unpack (only the fetched entries of
// a partly fetched archive), verify, remove the temporary directory, synchronise the HD map. Emits
// the resulting "download-complete" and returns it. There is no second attempt; a failed
// installation leaves the temporary directory for the next synchronisation to replace.
DownloadComplete apply_staged_update(const SyncContext& sync, StagedUpdate update);

}  // namespace launcher::downloader
