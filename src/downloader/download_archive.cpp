/*
 * Downloads one archive into a temporary directory and digests it while it arrives. The response
 * head decides whether the body is wanted and sets up the file, the digest and the clock; each
 * piece is then written, released to the digest and counted for progress. After the transfer the
 * file is closed, its size checked and the digest collected.
 */
#include "downloader/download_archive.hpp"

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "base/events.hpp"
#include "base/relative_path.hpp"
#include "base/text.hpp"
#include "downloader/digest/trailing_digest.hpp"
#include "downloader/http/status_text.hpp"
#include "downloader/output_file.hpp"
#include "downloader/progress_throttle.hpp"

namespace launcher::downloader {

namespace fs = std::filesystem;

Result<fs::path> download_archive(const HttpClient& client, const std::string& base,
                                  const ArchiveEntry& archive, const fs::path& temp_dir,
                                  AppHandle& app) {
  // Checked before the name becomes part of a local path, so that a name with parent steps cannot
  // place the file elsewhere.
  if (!stays_inside(archive.name)) {
    return fail(
        fmt::format("Archive name {} leaves the temporary directory", quote_escaped(archive.name)));
  }
  const std::string url = fmt::format("{}/{}?hash={}", base, archive.name, archive.hash);
  const fs::path local = temp_dir / archive.name;

  // Empty until a success status arrives, so an HTTP error creates no file and starts no digest
  // thread.
  std::optional<OutputFile> file;
  std::optional<TrailingDigest> digest;
  std::optional<TransferClock> clock;
  ProgressThrottle throttle;
  std::uint64_t expected = 0;
  std::uint64_t received = 0;

  ResponseHandlers handlers;
  handlers.on_head = [&](const ResponseHead& head) -> Result<BodyChoice> {
    if (!is_success(head.status)) return fail("HTTP " + status_text(head.status));
    // Used for progress only; the size check below goes by the manifest entry.
    expected = head.content_length.value_or(archive.size);
    auto created = OutputFile::create(local);
    if (!created) return fail("Failed to create temp file: " + created.error());
    file.emplace(std::move(*created));
    // The digest opens the path itself, so the file must exist by now. If that fails, the error
    // appears at finish().
    digest.emplace(local);
    clock.emplace();
    return BodyChoice::Read;
  };
  handlers.on_piece = [&](ByteView piece) -> Status {
    if (auto written = file->write_all(piece); !written)
      return fail("Write error: " + written.error());
    received += piece.size();
    // Only after the write succeeded, since the digest thread may read these bytes at once.
    digest->advance(received);
    if (throttle.due(received, expected)) {
      emit_event(
          app, EVENT_DOWNLOAD_PROGRESS,
          DownloadProgress{received, expected, average_speed(received, clock->elapsed_seconds()),
                           std::string(PHASE_CLIENT)});
    }
    return {};
  };

  auto head = client.get(url, {}, handlers);
  if (!head)
    return fail(transfer_error_text(head.error(), "HTTP request failed: ", "Stream error: "));
  // Closed before the checks so that a late write error is reported as such. `file` is set by
  // on_head, which a successful get() must have run.
  if (auto closed = file->close(); !closed) return fail("Flush error: " + closed.error());

  // The file was created empty and took every byte received.
  const std::uint64_t actual = received;
  if (actual != archive.size) {
    return fail(fmt::format("Archive size mismatch: expected {} bytes, got {} bytes", archive.size,
                            actual));
  }
  // `actual` equals the last length released, or 0 for an empty body, so finish() only waits for
  // the remaining bytes.
  auto computed = digest->finish(actual);
  if (!computed) return fail("Failed to hash archive: " + computed.error());
  if (*computed != archive.hash) {
    return fail(fmt::format("Archive hash mismatch: expected {}, got {}", archive.hash, *computed));
  }
  return local;
}

}  // namespace launcher::downloader
