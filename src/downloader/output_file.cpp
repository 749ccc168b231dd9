/*
 * Maps one download target onto POSIX open, write and close, turning errno into a failed result
 * that carries the system's text.
 */
#include "downloader/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace launcher::downloader {
namespace {

std::string system_error_text(int error) { return std::generic_category().message(error); }

}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(system_error_text(errno));
  return OutputFile(UniqueFd(fd));
}

Status OutputFile::write_all(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (written == 0) return fail("the file accepted no bytes");
    // A write may take only part of the span: of 1000 bytes with 600 accepted, the next round
    // offers the remaining 400.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Status OutputFile::close() {
  // Giving up the descriptor first keeps fd_'s destructor from closing the same number again, even
  // when ::close fails.
  const int fd = fd_.release();
  if (fd >= 0 && ::close(fd) != 0) return fail(system_error_text(errno));
  return {};
}

}  // namespace launcher::downloader
