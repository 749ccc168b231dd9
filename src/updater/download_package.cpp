#include "updater/download_package.hpp"

#include <fmt/format.h>

#include <stop_token>

#include "downloader/http/file_download.hpp"

namespace launcher::updater {
namespace {

constexpr downloader::DownloadTexts PACKAGE_TEXTS{
    .request_failed = "the update download failed: {}",
    .bad_status = "the update download failed: {}",
    .create_failed = "cannot write the update download: {1}",
    .stream_failed = "the update download failed: {}",
    .write_failed = "cannot write the update download: {}",
    .flush_failed = "cannot write the update download: {}",
    .size_mismatch = "",  // nothing to check it against
    .hash_failed = "",
    .hash_mismatch = "",
    .rename_failed = "",  // written in place
};

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
  return bytes % MIB == 0 ? fmt::format("{} MiB", bytes / MIB) : fmt::format("{} bytes", bytes);
}

}  // namespace

Result<PrivateTempFile> download_package(const downloader::HttpClient& client,
                                         const std::string& url, const DownloadProgress& report,
                                         std::uint64_t max_bytes) {
  auto file = PrivateTempFile::create(".deb");
  if (!file) return fail(file.error());
  // The download opens the file again by its name, inside the folder only we may enter.
  (void)file->close();
  // Past the bound the transfer is stopped at its next piece; the last piece is judged by the
  // size at the end.
  std::stop_source too_large;
  const downloader::FileDownload download{
      .url = url,
      .headers = {{"Accept", "application/octet-stream"}},
      .path = file->path(),
      // Every piece at once: a transfer that stalls must not hide bytes that already arrived.
      // The page's event delivery batches them when they come fast.
      .steps = downloader::ProgressSteps::EveryPiece,
      .on_start =
          [&](const downloader::ResponseHead& head) {
            if (head.content_length && *head.content_length > max_bytes) {
              too_large.request_stop();
              return;
            }
            report.started(head.content_length);
          },
      .on_progress =
          [&](const downloader::TransferProgress& p) {
            if (p.received > max_bytes) too_large.request_stop();
            if (!too_large.stop_requested()) report.progress(p.piece);
          },
      .stop = too_large.get_token(),
  };
  auto done = downloader::download_file(client, download, PACKAGE_TEXTS);
  if (too_large.stop_requested() || (done && done->size > max_bytes)) {
    return fail(fmt::format("the update package is larger than {}", size_text(max_bytes)));
  }
  if (!done) return fail(std::move(done.error()));
  return file;
}

}  // namespace launcher::updater
