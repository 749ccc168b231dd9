#include "updater/download_package.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "downloader/http/status_text.hpp"
#include "downloader/progress_throttle.hpp"

namespace launcher::updater {
namespace {

Status write_all(int fd, downloader::ByteView piece) {
  const auto* data = reinterpret_cast<const char*>(piece.data());
  std::size_t left = piece.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return fail("cannot write the update download: " + std::generic_category().message(errno));
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<PrivateTempFile> download_package(const downloader::HttpClient& client,
                                         const std::string& url, const DownloadProgress& report) {
  auto file = PrivateTempFile::create(".deb");
  if (!file) return fail(file.error());
  std::uint64_t received = 0;
  std::uint64_t reported = 0;
  std::uint64_t expected = 0;
  downloader::ProgressThrottle throttle;
  downloader::ResponseHandlers handlers;
  handlers.on_head = [&](const downloader::ResponseHead& head) -> Result<downloader::BodyChoice> {
    if (!downloader::is_success(head.status)) {
      return fail(
          fmt::format("the update download failed: {}", downloader::status_text(head.status)));
    }
    expected = head.content_length.value_or(0);
    report.started(head.content_length);
    return downloader::BodyChoice::Read;
  };
  handlers.on_piece = [&](downloader::ByteView piece) -> Status {
    if (auto written = write_all(file->fd(), piece); !written) return written;
    received += piece.size();
    if (throttle.due(received, expected)) {
      report.progress(received - reported);
      reported = received;
    }
    return {};
  };
  const auto head = client.get(url, {{"Accept", "application/octet-stream"}}, handlers);
  if (!head) {
    return fail(downloader::transfer_error_text(
        head.error(), "the update download failed: ", "the update download failed: "));
  }
  if (!downloader::is_success(head->status)) {
    return fail(
        fmt::format("the update download failed: {}", downloader::status_text(head->status)));
  }
  if (received > reported) report.progress(received - reported);
  if (!file->close())
    return fail("cannot write the update download: " + std::generic_category().message(errno));
  return file;
}

}  // namespace launcher::updater
