/*
 * Opens, writes and closes a download's file through a descriptor held by a UniqueFd, turning
 * failures into the system's text.
 */
#include "downloader/http/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/write_all.hpp"

namespace launcher::downloader {
namespace {

std::string system_error_text(int error) { return std::generic_category().message(error); }

}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(system_error_text(errno));
  return OutputFile(UniqueFd(fd));
}

Result<OutputFile> OutputFile::continue_at(const std::filesystem::path& path,
                                           std::uint64_t offset) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) return fail(system_error_text(errno));
  const auto at = static_cast<off_t>(offset);
  // Cutting the file does not move the write position, which is 0 after the open; without the
  // seek, new bytes would overwrite the kept ones.
  if (::ftruncate(fd.get(), at) != 0 || ::lseek(fd.get(), at, SEEK_SET) != at) {
    return fail(system_error_text(errno));
  }
  return OutputFile(std::move(fd));
}

Status OutputFile::write_all(std::span<const std::byte> bytes) {
  if (const auto error = launcher::write_all(fd_.get(), bytes)) return fail(error.message());
  return {};
}

Status OutputFile::close() {
  // Ownership is given up before the close, so the UniqueFd cannot close the same number again,
  // even when ::close reports an error.
  const int fd = fd_.release();
  if (fd >= 0 && ::close(fd) != 0) return fail(system_error_text(errno));
  return {};
}

}  // namespace launcher::downloader
