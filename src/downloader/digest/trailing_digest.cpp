#include "downloader/digest/trailing_digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "downloader/digest/hash_file.hpp"
#include "downloader/digest/md5.hpp"

namespace launcher::downloader {

TrailingDigest::TrailingDigest(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (!fd_) {
    result_ = fail(std::generic_category().message(errno));
    return;
  }
  worker_ = std::thread([this] { run(); });
}

TrailingDigest::~TrailingDigest() {
  {
    const MutexLock lock(mutex_);
    abandoned_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void TrailingDigest::advance(std::uint64_t bytes) {
  {
    const MutexLock lock(mutex_);
    available_ = bytes;
  }
  changed_.notify_all();
}

Result<std::string> TrailingDigest::finish(std::uint64_t bytes) {
  {
    const MutexLock lock(mutex_);
    available_ = bytes;
    end_ = bytes;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  return *result_;
}

void TrailingDigest::run() {
  auto md5 = Md5::start();
  if (!md5) {
    const MutexLock lock(mutex_);
    result_ = fail(md5.error());
    return;
  }
  std::vector<std::byte> buffer(HASH_BLOCK_SIZE);
  std::uint64_t offset = 0;
  for (;;) {
    std::uint64_t limit = 0;
    {
      const MutexLock lock(mutex_);
      while (!abandoned_ && available_ <= offset && !end_.has_value()) changed_.wait(mutex_);
      if (abandoned_ && !end_) return;
      if (end_ && offset >= *end_) break;
      limit = available_;
    }
    while (offset < limit) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - offset));
      const ssize_t got = ::pread(fd_.get(), buffer.data(), want, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        const MutexLock lock(mutex_);
        result_ = fail(got < 0 ? std::generic_category().message(errno)
                               : std::string("the file ended before its written length"));
        return;
      }
      md5->update(std::span(buffer.data(), static_cast<std::size_t>(got)));
      offset += static_cast<std::uint64_t>(got);
    }
  }
  auto digest = md5->finish();
  const MutexLock lock(mutex_);
  result_ = std::move(digest);
}

}  // namespace launcher::downloader
