/*
 * Installs a staged update from either form, a partly fetched archive or a whole one, and ends in
 * a failed event or in finish_installed().
 */
#include "downloader/client/apply_staged_update.hpp"

#include <system_error>

#include "downloader/client/finish_run.hpp"
#include "downloader/client/install_archive.hpp"
#include "downloader/client/partial_update.hpp"

namespace launcher::downloader {

DownloadComplete apply_staged_update(const SyncContext& sync, StagedUpdate update) {
  const Status installed =
      update.partial
          ? install_entries(*update.partial, sync.install_dir, update.manifest, Waited::Yes)
          : install_archive(update.archive_path, sync.install_dir, update.manifest.files);
  if (!installed) {
    DownloadComplete failed{false, {installed.error()}, 0};
    emit_event(sync.app, EVENT_DOWNLOAD_COMPLETE, failed);
    return failed;
  }
  std::error_code ignored;
  std::filesystem::remove_all(update.staging_dir, ignored);
  // The count follows the form installed: the selected files for a partial archive, all of the
  // manifest's files for a whole one.
  return finish_installed(
      sync, update.partial ? update.partial->entries.files.size() : update.manifest.files.size());
}

}  // namespace launcher::downloader
