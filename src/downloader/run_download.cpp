#include "downloader/run_download.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/events.hpp"
#include "downloader/download_archive.hpp"
#include "downloader/hdmap/hdmap_sync.hpp"
#include "downloader/install_archive.hpp"
#include "platform/install_dirs.hpp"

namespace launcher::downloader {

namespace fs = std::filesystem;

namespace {

DownloadOutcome report_failure(AppHandle& app, std::string error) {
  emit_event(app, EVENT_DOWNLOAD_COMPLETE, DownloadComplete{false, {error}, 0});
  return Failed{{std::move(error)}};
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

fs::path temp_dir_for(const fs::path& install_dir) {
  return platform::install_parent_dir(install_dir) / "temp";
}

bool is_current(const FileMap& manifest_files, const FileMap& local_files) {
  for (const auto& [path, entry] : manifest_files) {
    const auto local = local_files.find(path);
    if (local == local_files.end() || local->second.hash != entry.hash) return false;
  }
  return true;
}

DownloadOutcome run_download(AppHandle& app, const std::string& base, const fs::path& install_dir,
                             const Manifest& manifest,
                             const std::optional<std::string>& hdmap_address,
                             const HttpClient& client, const FileMap& local_files,
                             bool client_running) {
  if (is_current(manifest.files, local_files)) {
    sync_hdmap(install_dir, app, client, hdmap_address, /*skip=*/client_running);
    emit_event(app, EVENT_DOWNLOAD_PROGRESS,
               DownloadProgress{0, 0, 0.0, std::string(PHASE_CLIENT)});
    emit_event(app, EVENT_DOWNLOAD_COMPLETE, DownloadComplete{true, {}, 0});
    return UpToDate{};
  }

  const fs::path temp_dir = temp_dir_for(install_dir);
  std::error_code ec;
  fs::create_directories(temp_dir, ec);
  if (ec) return report_failure(app, "Failed to create temp directory: " + ec.message());

  std::string last_error;
  bool installed = false;
  for (int attempt = 0; attempt <= MAX_RETRIES && !installed; ++attempt) {
    auto archive = download_archive(client, base, manifest.archive, temp_dir, app);
    if (!archive) {
      last_error = fmt::format("Attempt {}: {}", attempt + 1, archive.error());
      continue;
    }
    if (client_running) return Staged{StagedUpdate{*archive, manifest, temp_dir}};

    if (auto done = install_archive(*archive, install_dir, manifest.files); !done) {
      last_error = done.error();
      continue;
    }
    installed = true;
  }

  remove_quietly(temp_dir);
  if (!installed) return report_failure(app, last_error);

  report_installed(app, client, install_dir, hdmap_address, manifest.files.size());
  return Completed{};
}

}  // namespace launcher::downloader
