#include "downloader/digest/hash_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "base/unique_fd.hpp"
#include "downloader/digest/md5.hpp"
#include "downloader/digest/sha256.hpp"

namespace launcher::downloader {
namespace {

std::string os_error(int code) { return std::system_category().message(code); }

// One buffer per thread: the scan digests thousands of files on a few pool threads, and a fresh
// allocation of this size per file would be mapped and unmapped every time.
std::byte* block_buffer() {
  thread_local const std::unique_ptr<std::byte[]> buffer(new std::byte[HASH_BLOCK_SIZE]);
  return buffer.get();
}

template <class Digest>
Result<std::string> digest_file(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(os_error(errno));
  // Advice only: a failure changes nothing but the read-ahead.
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  auto digest = Digest::start();
  if (!digest) return fail(std::move(digest.error()));
  std::byte* buffer = block_buffer();
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, HASH_BLOCK_SIZE);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    digest->update({buffer, static_cast<std::size_t>(n)});
  }
  return digest->finish();
}

}  // namespace

Result<std::string> hash_file(const std::filesystem::path& path) { return digest_file<Md5>(path); }

Result<std::string> sha256_file(const std::filesystem::path& path) {
  return digest_file<Sha256>(path);
}

}  // namespace launcher::downloader
