/*
 * Ends a run through one shared function, finish, which synchronises the HD map, reports and
 * returns the completion. The two public functions differ only in the arguments they pass.
 */
#include "downloader/client/finish_run.hpp"

#include <string>

#include "downloader/hdmap/hdmap_sync.hpp"

namespace launcher::downloader {
namespace {

DownloadComplete finish(const SyncContext& sync, HdmapMode hdmap, bool downloaded,
                        std::uint32_t files_downloaded) {
  sync_hdmap(sync, hdmap);
  if (!downloaded) {
    emit_event(sync.app, EVENT_DOWNLOAD_PROGRESS,
               DownloadProgress{0, 0, 0.0, std::string(PHASE_CLIENT)});
  }
  DownloadComplete complete{true, {}, files_downloaded};
  emit_event(sync.app, EVENT_DOWNLOAD_COMPLETE, complete);
  return complete;
}

}  // namespace

DownloadComplete finish_up_to_date(const SyncContext& sync, HdmapMode hdmap) {
  return finish(sync, hdmap, /*downloaded=*/false, 0);
}

DownloadComplete finish_installed(const SyncContext& sync, std::size_t file_count) {
  // The mode is fixed here: after an installed update the caller cannot skip the HD map, as it can
  // in finish_up_to_date.
  return finish(sync, HdmapMode::Sync, /*downloaded=*/true, static_cast<std::uint32_t>(file_count));
}

}  // namespace launcher::downloader
