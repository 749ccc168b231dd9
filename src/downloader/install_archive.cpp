#include "downloader/install_archive.hpp"

#include <system_error>

#include "downloader/extract_archive.hpp"
#include "downloader/hdmap/hdmap_sync.hpp"
#include "downloader/verify_install.hpp"

namespace launcher::downloader {

namespace fs = std::filesystem;

Status install_archive(const fs::path& archive, const fs::path& install_dir, const FileMap& files) {
  if (auto extracted = extract_archive(archive, install_dir); !extracted) {
    return fail("Extraction failed: " + extracted.error());
  }
  std::error_code ignored;
  fs::remove(archive, ignored);
  return verify_installation(install_dir, files);
}

DownloadComplete report_installed(AppHandle& app, const HttpClient& client,
                                  const fs::path& install_dir,
                                  const std::optional<std::string>& hdmap_address,
                                  std::size_t file_count) {
  sync_hdmap(install_dir, app, client, hdmap_address, /*skip=*/false);
  DownloadComplete complete{true, {}, static_cast<std::uint32_t>(file_count)};
  emit_event(app, EVENT_DOWNLOAD_COMPLETE, complete);
  return complete;
}

}  // namespace launcher::downloader
