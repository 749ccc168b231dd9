#include "downloader/digest/trailing_digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "downloader/digest/hash_file.hpp"
#include "downloader/digest/md5.hpp"
#include "downloader/digest/sha256.hpp"

namespace launcher::downloader {

TrailingDigest::TrailingDigest(const std::filesystem::path& path, bool with_sha256)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), with_sha256_(with_sha256) {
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

Result<FileDigests> TrailingDigest::finish(std::uint64_t bytes) {
  {
    const MutexLock lock(mutex_);
    available_ = bytes;
    end_ = bytes;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  // The worker sets the result before it ends.
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
  return *result_;
}

void TrailingDigest::run() {
  auto md5 = Md5::start();
  if (!md5) {
    const MutexLock lock(mutex_);
    result_ = fail(md5.error());
    return;
  }
  std::optional<Sha256> sha256;
  if (with_sha256_) {
    auto started = Sha256::start();
    if (!started) {
      const MutexLock lock(mutex_);
      result_ = fail(started.error());
      return;
    }
    sha256.emplace(std::move(*started));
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
      const auto piece = std::span(buffer.data(), static_cast<std::size_t>(got));
      md5->update(piece);
      if (sha256) sha256->update(piece);
      offset += static_cast<std::uint64_t>(got);
    }
  }
  auto md5_hex = md5->finish();
  Result<FileDigests> digests = fail(std::string());
  if (!md5_hex) {
    digests = fail(std::move(md5_hex.error()));
  } else if (!sha256) {
    digests = FileDigests{std::move(*md5_hex), {}};
  } else if (auto sha256_hex = sha256->finish(); !sha256_hex) {
    digests = fail(std::move(sha256_hex.error()));
  } else {
    digests = FileDigests{std::move(*md5_hex), std::move(*sha256_hex)};
  }
  const MutexLock lock(mutex_);
  result_ = std::move(digests);
}

}  // namespace launcher::downloader
