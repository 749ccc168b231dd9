/*
 * Unpacks a staged archive and turns the result into the completion it returns: a failure stops
 * before the clean-up and is emitted here, while a success goes on through report_installed().
 */
#include "downloader/apply_staged_update.hpp"

#include <system_error>

#include "downloader/install_archive.hpp"

namespace launcher::downloader {

namespace fs = std::filesystem;

DownloadComplete apply_staged_update(AppHandle& app, const HttpClient& client, StagedUpdate update,
                                     const fs::path& install_dir,
                                     const std::optional<std::string>& hdmap_address) {
  if (auto installed = install_archive(update.archive_path, install_dir, update.manifest.files);
      !installed) {
    DownloadComplete failed{false, {installed.error()}, 0};
    emit_event(app, EVENT_DOWNLOAD_COMPLETE, failed);
    return failed;
  }
  // Clean-up errors are dropped: the files are installed by now, so a leftover directory does not
  // fail the run.
  std::error_code ignored;
  fs::remove_all(update.staging_dir, ignored);
  return report_installed(app, client, install_dir, hdmap_address, update.manifest.files.size());
}

}  // namespace launcher::downloader
