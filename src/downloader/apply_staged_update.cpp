#include "downloader/apply_staged_update.hpp"

#include <system_error>

#include "downloader/extract_archive.hpp"
#include "downloader/hdmap_sync.hpp"
#include "downloader/verify_install.hpp"

namespace launcher::downloader {

namespace fs = std::filesystem;

namespace {

DownloadComplete report(AppHandle& app, DownloadComplete complete) {
  emit_event(app, EVENT_DOWNLOAD_COMPLETE, complete);
  return complete;
}

}  // namespace

DownloadComplete apply_staged_update(AppHandle& app, const HttpClient& client, StagedUpdate update,
                                     const fs::path& install_dir,
                                     const std::optional<std::string>& hdmap_address) {
  if (auto extracted = extract_archive(update.archive_path, install_dir); !extracted) {
    return report(app, {false, {"Extraction failed: " + extracted.error()}, 0});
  }
  std::error_code ignored;
  fs::remove(update.archive_path, ignored);
  if (auto verified = verify_installation(install_dir, update.manifest.files); !verified) {
    return report(app, {false, {verified.error()}, 0});
  }
  fs::remove_all(update.staging_dir, ignored);
  sync_hdmap(install_dir, app, client, hdmap_address, /*skip=*/false);
  return report(app, {true, {}, static_cast<std::uint32_t>(update.manifest.files.size())});
}

}  // namespace launcher::downloader
