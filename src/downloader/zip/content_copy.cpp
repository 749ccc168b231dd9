#include "downloader/zip/content_copy.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>
#include <vector>

namespace launcher::downloader::zip {
namespace {

constexpr std::size_t COPY_BUFFER_SIZE = 1024 * 1024;

Result<void> write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(std::error_code(errno, std::generic_category()).message());
    }
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

Result<void> copy_to_file(ByteSource& content, int fd) {
  std::vector<std::uint8_t> buffer(COPY_BUFFER_SIZE);
  for (;;) {
    auto got = read_fully(content, buffer);
    if (!got) return tl::unexpected(got.error());
    if (*got == 0) return {};
    if (auto written = write_all(fd, {buffer.data(), *got}); !written) return written;
  }
}

Result<std::string> read_link_target(ByteSource& content) {
  std::string target(PATH_MAX, '\0');
  std::size_t length = 0;
  for (;;) {
    auto got = content.read({reinterpret_cast<std::uint8_t*>(target.data()) + length,
                             target.size() - length});
    if (!got) return tl::unexpected(got.error());
    if (*got == 0) break;
    length += *got;
    if (length == target.size()) return fail("link target is longer than the system allows");
  }
  target.resize(length);
  return target;
}

}  // namespace launcher::downloader::zip
