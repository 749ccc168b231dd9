/*
 * Digests a growing file on background threads that stay behind its writer. The constructor opens
 * the file and starts one thread per digest; advance() raises the readable length under the mutex
 * and wakes them; finish() sets the final length, joins them and collects the results. Each thread
 * keeps its own position and buffer, so the slower digest does not hold up the other.
 */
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
namespace {

// Up to this much is read at a time by each thread: a writer settles about a MiB at a time, and
// fewer, larger reads keep the threads' wake-ups few.
constexpr std::size_t FOLLOW_READ_SIZE = HASH_BLOCK_SIZE * 4;

}  // namespace

// Failures are kept in failure_ for finish() to return. Both digests are started before either
// thread, so a failure here leaves no thread running.
TrailingDigest::TrailingDigest(const std::filesystem::path& path, bool with_sha256)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (!fd_) {
    failure_ = std::generic_category().message(errno);
    return;
  }
  auto md5 = Md5::start();
  if (!md5) {
    failure_ = md5.error();
    return;
  }
  std::optional<Sha256> sha256;
  if (with_sha256) {
    auto started = Sha256::start();
    if (!started) {
      failure_ = started.error();
      return;
    }
    sha256.emplace(std::move(*started));
  }
  md5_thread_ = std::thread(
      [this, digest = std::move(*md5)]() mutable { follow(std::move(digest), md5_hex_); });
  if (sha256) {
    // The optional must hold its Result before the thread starts, because the thread gets a
    // reference to it.
    sha256_hex_.emplace(std::string());
    sha256_thread_ = std::thread([this, digest = std::move(*sha256)]() mutable {
      // NOLINTNEXTLINE(bugprone-unchecked-optional-access): set just before the thread starts
      follow(std::move(digest), *sha256_hex_);
    });
  }
}

// The threads use the descriptor, mutex and results of this object, so they must be joined before
// the members go. A thread sees the flag when it next takes the lock, after at most one buffer of
// reading.
TrailingDigest::~TrailingDigest() {
  {
    const MutexLock lock(mutex_);
    abandoned_ = true;
  }
  changed_.notify_all();
  for (std::thread* thread : {&md5_thread_, &sha256_thread_}) {
    if (thread->joinable()) thread->join();
  }
}

void TrailingDigest::advance(std::uint64_t bytes) {
  {
    const MutexLock lock(mutex_);
    if (bytes <= available_) return;
    available_ = bytes;
  }
  changed_.notify_all();
}

Result<FileDigests> TrailingDigest::finish(std::uint64_t bytes) {
  if (failure_) return fail(*failure_);
  {
    const MutexLock lock(mutex_);
    // A final length below what was already released cannot be honoured, as those bytes may be in
    // the digests by now.
    if (bytes < available_) return fail(std::string("the file ended before its written length"));
    available_ = bytes;
    ended_ = true;
  }
  changed_.notify_all();
  for (std::thread* thread : {&md5_thread_, &sha256_thread_}) {
    if (thread->joinable()) thread->join();
  }
  // Both threads have ended, so the results are read without the lock.
  if (!md5_hex_) return fail(md5_hex_.error());
  if (!sha256_hex_) return FileDigests{std::move(*md5_hex_), {}};
  if (!*sha256_hex_) return fail(sha256_hex_->error());
  return FileDigests{std::move(*md5_hex_), std::move(**sha256_hex_)};
}

template <class Digest>
void TrailingDigest::follow(Digest digest, Result<std::string>& hex) {
  // 4 * 128 KiB = 512 KiB for each thread.
  std::vector<std::byte> buffer(FOLLOW_READ_SIZE);
  std::uint64_t done = 0;
  for (;;) {
    std::uint64_t until = 0;
    {
      const MutexLock lock(mutex_);
      while (!abandoned_ && available_ == done && !ended_) changed_.wait(mutex_);
      if (abandoned_) return;
      // Nothing is left and the wait is over, so the end was announced. If bytes remain when
      // `ended_` is set, they are read first; an empty file comes straight here.
      if (available_ == done) break;  // ended
      // With 1,300,000 bytes available, the rounds stop at 524,288, 1,048,576 and 1,300,000.
      // Reading happens outside the lock, so the writer is not blocked by it.
      until = std::min<std::uint64_t>(available_, done + buffer.size());
    }
    while (done < until) {
      // pread takes an explicit offset, so both threads can share one descriptor without
      // disturbing each other's position.
      const ssize_t got = ::pread(fd_.get(), buffer.data(), static_cast<std::size_t>(until - done),
                                  static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      // Zero bytes before `until` means the file is shorter than the writer declared.
      if (got <= 0) {
        hex = fail(got < 0 ? std::generic_category().message(errno)
                           : std::string("the file ended before its written length"));
        return;
      }
      digest.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
      done += static_cast<std::uint64_t>(got);
    }
  }
  hex = digest.finish();
}

}  // namespace launcher::downloader
