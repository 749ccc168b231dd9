/*
 * Brings an installation to the state a manifest describes. When the local hashes already match,
 * only the finishing step runs; otherwise the archive is downloaded into a temp directory and
 * either installed or, while the client runs, handed back for staging. Errors on the way end as
 * both an event and a Failed outcome.
 */
#include "downloader/run_download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/events.hpp"
#include "downloader/attempts.hpp"
#include "downloader/download_archive.hpp"
#include "downloader/finish_run.hpp"
#include "downloader/install_archive.hpp"
#include "platform/install_dirs.hpp"

namespace launcher::downloader {

namespace fs = std::filesystem;

namespace {

// The event takes a copy of the text before the outcome moves it away, so the two statements keep
// this order.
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

// Compares one way and by hash alone: extra local files do not matter, a listed file missing
// locally does, and an empty manifest counts as current.
bool is_current(const FileMap& manifest_files, const FileMap& local_files) {
  return std::ranges::all_of(manifest_files, [&](const auto& published) {
    const auto local = local_files.find(published.first);
    return local != local_files.end() && local->second.hash == published.second.hash;
  });
}

DownloadOutcome run_download(const SyncContext& sync, const std::string& base,
                             const Manifest& manifest, const FileMap& local_files,
                             bool client_running) {
  if (is_current(manifest.files, local_files)) {
    finish_up_to_date(sync, client_running ? HdmapMode::Skip : HdmapMode::Sync);
    return UpToDate{};
  }

  const fs::path temp_dir = temp_dir_for(sync.install_dir);
  std::error_code ec;
  fs::create_directories(temp_dir, ec);
  if (ec) return report_failure(sync.app, "Failed to create temp directory: " + ec.message());

  // Each attempt downloads afresh; it ends with the archive to stage, or with nothing once the
  // archive is installed.
  auto done = with_attempts(MAX_RETRIES + 1, [&](int attempt) -> Result<std::optional<fs::path>> {
    auto archive = download_archive(sync, base, manifest.archive, temp_dir);
    if (!archive) return fail(fmt::format("Attempt {}: {}", attempt + 1, archive.error()));
    if (client_running) return *archive;
    if (auto installed = install_archive(*archive, sync.install_dir, manifest.files); !installed) {
      return fail(installed.error());
    }
    return std::nullopt;
  });
  // Three ends are folded into `done`: an error, a path to stage, or an empty optional after an
  // install. The staged case returns before the cleanup below because the update still refers to
  // temp_dir.
  if (done && *done) return Staged{StagedUpdate{**done, manifest, temp_dir}};

  remove_quietly(temp_dir);
  if (!done) return report_failure(sync.app, done.error());
  finish_installed(sync, manifest.files.size());
  return Completed{};
}

}  // namespace launcher::downloader
