/*
 * Fetches the client archive into the temporary directory, continuing a cut transfer where it can.
 * The resume record ties the steps together: it is loaded before the first request, rewritten when
 * a response starts, and removed at the end unless a failure left something to continue. Pauses
 * and the transfer itself are left to until_not_paused() and download_file().
 */
#include "downloader/client/download_archive.hpp"

#include <fmt/format.h>

#include "base/events.hpp"
#include "base/relative_path.hpp"
#include "base/text.hpp"
#include "downloader/client/archive_resume.hpp"
#include "downloader/http/file_download.hpp"

namespace launcher::downloader {
namespace {

// "{1}" prints the second argument alone, so the message leaves out the first one.
constexpr DownloadTexts ARCHIVE_TEXTS{
    .request_failed = "HTTP request failed: {}",
    .bad_status = "HTTP {}",
    .create_failed = "Failed to create temp file: {1}",
    .stream_failed = "Stream error: {}",
    .write_failed = "Write error: {}",
    .flush_failed = "Flush error: {}",
    .size_mismatch = "Archive size mismatch: expected {} bytes, got {} bytes",
    .hash_failed = "Failed to hash archive: {}",
    .hash_mismatch = "Archive hash mismatch: expected {}, got {}",
    .rename_failed = "{}",  // written in place: never renamed
};

}  // namespace

Result<std::filesystem::path> download_archive(const SyncContext& sync, const std::string& base,
                                               const ArchiveEntry& archive,
                                               const std::filesystem::path& temp_dir) {
  // The name becomes part of a local path, so it is checked before anything is created or fetched;
  // one with ".." could otherwise write elsewhere.
  if (!stays_inside(archive.name)) {
    return fail(
        fmt::format("Archive name {} leaves the temporary directory", quote_escaped(archive.name)));
  }
  const std::filesystem::path local = temp_dir / archive.name;
  FileDownload download{
      .url = fmt::format("{}/{}?hash={}", base, archive.name, archive.hash),
      .path = local,
      .size = archive.size,
      .md5 = archive.hash,
      .sha256 = archive.sha256.empty() ? std::nullopt : std::optional(archive.sha256),
      .on_start =
          [&](const ResponseHead& head) {
            // The validator must be on disk before the body arrives, or a run killed halfway would
            // leave bytes that nothing vouches for.
            save_archive_resume(local, archive, range_validator(head));
          },
      .on_progress =
          [&](const TransferProgress& p) {
            emit_event(
                sync.app, EVENT_DOWNLOAD_PROGRESS,
                DownloadProgress{p.received, p.total, p.speed, std::string(PHASE_CLIENT), p.kept});
          },
      .control = sync.control,
  };
  // What an earlier attempt, or an earlier run, left of this archive is continued.
  ResumePoint resume = load_archive_resume(local, archive);
  // `resume` lives outside the lambda, so each call made after a pause works with the same resume
  // point and not a fresh one.
  auto done = until_not_paused(sync, PHASE_CLIENT, [&] {
    return download_file(sync.client, download, ARCHIVE_TEXTS, resume);
  });
  // A finished archive needs no record, and offset 0 leaves nothing to continue. A failure at a
  // nonzero offset keeps the record for the next call.
  if (done || resume.offset == 0) forget_archive_resume(local);
  if (!done) return fail(std::move(done.error()));
  return std::move(done->path);
}

}  // namespace launcher::downloader
