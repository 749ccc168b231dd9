#include "downloader/digest/hash_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "base/unique_fd.hpp"
#include "downloader/digest/md5.hpp"

namespace launcher::downloader {
namespace {

std::string os_error(int code) { return std::system_category().message(code); }

// One buffer per thread: the scan digests thousands of files on a few pool threads, and a fresh
// allocation of this size per file would be mapped and unmapped every time.
std::byte* block_buffer() {
  thread_local const std::unique_ptr<std::byte[]> buffer(new std::byte[HASH_BLOCK_SIZE]);
  return buffer.get();
}

}  // namespace

Result<std::string> hash_file(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(os_error(errno));
  // Advice only: a failure changes nothing but the read-ahead.
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  auto md5 = Md5::start();
  if (!md5) return fail(std::move(md5.error()));
  std::byte* buffer = block_buffer();
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, HASH_BLOCK_SIZE);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    md5->update({buffer, static_cast<std::size_t>(n)});
  }
  return md5->finish();
}

}  // namespace launcher::downloader
