#include "downloader/client/run_download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/events.hpp"
#include "base/write_all.hpp"
#include "downloader/attempts.hpp"
#include "downloader/client/archive_resume.hpp"
#include "downloader/client/download_archive.hpp"
#include "downloader/client/entry_digests.hpp"
#include "downloader/client/finish_run.hpp"
#include "downloader/client/install_archive.hpp"
#include "downloader/client/partial_update.hpp"
#include "downloader/client/update_space.hpp"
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

// The update from the changed entries alone: installed (or staged, while the client runs);
// nothing when the whole archive is the better way; or the reason it has to come instead.
// Whatever it wrote is left for the full update to replace.
[[nodiscard]] Result<std::optional<DownloadOutcome>> update_partially(
    const SyncContext& sync, const std::string& base, const Manifest& manifest,
    const FileMap& local_files, const fs::path& temp_dir, bool client_running) {
  auto fetched = fetch_changed_entries(sync, base, manifest, local_files, temp_dir);
  if (!fetched) return fail(std::move(fetched.error()));
  const std::optional<PartialArchive>& found = *fetched;
  if (!found) return std::nullopt;
  const PartialArchive& partial = *found;
  if (client_running) {
    // Checked now so that a bad entry brings the whole archive while the game runs; checked
    // again when it is installed, since the entries wait on disk until then.
    if (auto checked = check_entry_digests(partial, manifest); !checked) {
      return fail(std::move(checked.error()));
    }
    return Staged{StagedUpdate{partial.path, manifest, temp_dir, partial}};
  }
  auto installed = install_entries(partial, sync.install_dir, manifest, Waited::No);
  std::error_code ignored;
  fs::remove(partial.path, ignored);
  if (!installed) return fail(std::move(installed.error()));
  remove_quietly(temp_dir);
  finish_installed(sync, partial.entries.files.size());
  return Completed{};
}

}  // namespace

fs::path temp_dir_for(const fs::path& install_dir) {
  return platform::install_parent_dir(install_dir) / "temp";
}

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

  if (manifest.archive_index) {
    auto partial = update_partially(sync, base, manifest, local_files, temp_dir, client_running);
    if (!partial) {
      write_stderr_line("client: fetching the whole archive instead of its changed entries: " +
                        partial.error());
    } else if (std::optional<DownloadOutcome>& outcome = *partial; outcome) {
      return std::move(*outcome);
    }
  }

  // The changed entries checked their own room; the whole archive is asked for before its first
  // byte, and again before a failed attempt is repeated.
  const auto room = [&] {
    return check_room_for_update(sync.install_dir, temp_dir, manifest, !client_running);
  };
  // A transfer that was cut is kept for the next run to continue.
  const auto clean_up = [&](bool done) {
    if (done || !has_archive_resume(temp_dir / manifest.archive.name)) remove_quietly(temp_dir);
  };
  if (auto space = room(); !space) {
    clean_up(false);
    return report_failure(sync.app, space.error());
  }

  // Each attempt ends with the archive to stage, or with nothing once the archive is installed.
  auto done = with_attempts(
      MAX_RETRIES + 1,
      [&](int attempt) -> Result<std::optional<fs::path>> {
        auto archive = download_archive(sync, base, manifest.archive, temp_dir);
        if (!archive) return fail(fmt::format("Attempt {}: {}", attempt + 1, archive.error()));
        if (client_running) return *archive;
        if (auto installed = install_archive(*archive, sync.install_dir, manifest.files);
            !installed) {
          return fail(installed.error());
        }
        return std::nullopt;
      },
      room);
  if (done) {
    if (const auto& archive = *done) return Staged{StagedUpdate{*archive, manifest, temp_dir}};
  }

  clean_up(done.has_value());
  if (!done) return report_failure(sync.app, done.error());
  finish_installed(sync, manifest.files.size());
  return Completed{};
}

}  // namespace launcher::downloader
