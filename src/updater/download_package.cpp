#include "updater/download_package.hpp"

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

}  // namespace

Result<PrivateTempFile> download_package(const downloader::HttpClient& client,
                                         const std::string& url, const DownloadProgress& report) {
  auto file = PrivateTempFile::create(".deb");
  if (!file) return fail(file.error());
  // The download opens the file again by its name, inside the folder only we may enter.
  (void)file->close();
  const downloader::FileDownload download{
      .url = url,
      .headers = {{"Accept", "application/octet-stream"}},
      .path = file->path(),
      // Every piece at once: a transfer that stalls must not hide bytes that already arrived.
      // The page's event delivery batches them when they come fast.
      .steps = downloader::ProgressSteps::EveryPiece,
      .on_start =
          [&](const downloader::ResponseHead& head) { report.started(head.content_length); },
      .on_progress = [&](const downloader::TransferProgress& p) { report.progress(p.piece); },
  };
  if (auto done = downloader::download_file(client, download, PACKAGE_TEXTS); !done) {
    return fail(std::move(done.error()));
  }
  return file;
}

}  // namespace launcher::updater
