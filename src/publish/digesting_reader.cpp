/*
 * Reads a file front to back and feeds each piece to an MD5 and a SHA-256 state before handing it
 * on, so one pass yields both content and digests. Callers open, read until 0 comes back, then
 * finish; finishing sooner describes only the bytes read so far.
 */
#include "publish/digesting_reader.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace launcher::publish {

Result<DigestingReader> DigestingReader::open(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);  // advice only
  auto md5 = downloader::Md5::start();
  if (!md5) return fail(md5.error());
  auto sha256 = downloader::Sha256::start();
  if (!sha256) return fail(sha256.error());
  return DigestingReader(path, std::move(fd), std::move(*md5), std::move(*sha256));
}

Result<std::size_t> DigestingReader::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    // A signal that arrives before any byte was read is no failure, so the read starts over.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("cannot read {}: {}", path_.string(), std::strerror(errno)));
    const auto got = static_cast<std::size_t>(n);
    md5_.update(std::as_bytes(buffer.first(got)));
    sha256_.update(std::as_bytes(buffer.first(got)));
    size_ += got;
    return got;
  }
}

Result<FileDigests> DigestingReader::finish() {
  auto md5 = md5_.finish();
  if (!md5) return fail(md5.error());
  auto sha256 = sha256_.finish();
  if (!sha256) return fail(sha256.error());
  return FileDigests{{size_, std::move(*md5)}, std::move(*sha256)};
}

}  // namespace launcher::publish
