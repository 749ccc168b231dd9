#include "updater/download_package.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "base/write_all.hpp"
#include "downloader/http/status_text.hpp"

namespace launcher::updater {
namespace {

[[nodiscard]] Status write_piece(int fd, downloader::ByteView piece) {
  if (const auto error = write_all(fd, piece))
    return fail("cannot write the update download: " + error.message());
  return {};
}

}  // namespace

Result<PrivateTempFile> download_package(const downloader::HttpClient& client,
                                         const std::string& url, const DownloadProgress& report) {
  auto file = PrivateTempFile::create(".deb");
  if (!file) return fail(file.error());
  downloader::ResponseHandlers handlers;
  handlers.on_head = [&](const downloader::ResponseHead& head) -> Result<downloader::BodyChoice> {
    if (!downloader::is_success(head.status)) {
      return fail(
          fmt::format("the update download failed: {}", downloader::status_text(head.status)));
    }
    report.started(head.content_length);
    return downloader::BodyChoice::Read;
  };
  handlers.on_piece = [&](downloader::ByteView piece) -> Status {
    if (auto written = write_piece(file->fd(), piece); !written) return written;
    // Every piece at once: a transfer that stalls must not hide bytes that already arrived.
    // The page's event delivery batches them when they come fast.
    report.progress(piece.size());
    return {};
  };
  const auto head = client.get(url, {{"Accept", "application/octet-stream"}}, handlers);
  if (!head) {
    return fail(downloader::transfer_error_text(
        head.error(), "the update download failed: ", "the update download failed: "));
  }
  if (!file->close())
    return fail("cannot write the update download: " + std::generic_category().message(errno));
  return file;
}

}  // namespace launcher::updater
