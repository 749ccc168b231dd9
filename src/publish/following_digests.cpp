/*
 * Computes a file's MD5 and SHA-256 on two threads that trail behind its writer. The writer raises
 * a settled offset, which wakes both threads to read and digest up to it; finishing sets the final
 * size, joins them and collects their results. The offset and the two stop flags are shared under
 * one mutex, while each thread keeps its own position and buffer.
 */
#include "publish/following_digests.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "downloader/digest/hash_file.hpp"

namespace launcher::publish {
namespace {

// Up to this much is read at a time: the writer settles about a buffer (a MiB) at a time.
constexpr std::size_t READ_CHUNK = downloader::HASH_BLOCK_SIZE * 8;

}  // namespace

// The thread alone writes hex, and finish() reads it only after the join, so it needs no lock.
struct FollowingDigests::Follower {
  std::thread thread;
  Result<std::string> hex = std::string();
};

Result<std::unique_ptr<FollowingDigests>> FollowingDigests::start(
    const std::filesystem::path& path) {
  auto md5 = downloader::Md5::start();
  if (!md5) return fail(md5.error());
  auto sha256 = downloader::Sha256::start();
  if (!sha256) return fail(sha256.error());
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
  // The threads hold a reference to this object, so it lives on the heap, where its address stays
  // the same when the pointer is returned. Both followers exist before the first thread starts.
  std::unique_ptr<FollowingDigests> digests(new FollowingDigests(path, std::move(fd)));
  digests->md5_ = std::make_unique<Follower>();
  digests->sha256_ = std::make_unique<Follower>();
  digests->md5_->thread = std::thread([&self = *digests, md5 = std::move(*md5)]() mutable {
    self.follow(std::move(md5), *self.md5_);
  });
  digests->sha256_->thread = std::thread([&self = *digests, sha256 = std::move(*sha256)]() mutable {
    self.follow(std::move(sha256), *self.sha256_);
  });
  return digests;
}

FollowingDigests::FollowingDigests(std::filesystem::path path, UniqueFd fd)
    : path_(std::move(path)), fd_(std::move(fd)) {}

// The threads use the descriptor, mutex and followers, so they must be joined before those members
// go. After a completed finish() they are no longer joinable and the loop does nothing.
FollowingDigests::~FollowingDigests() {
  {
    const MutexLock lock(mutex_);
    abandoned_ = true;
  }
  moved_.notify_all();
  for (Follower* follower : {md5_.get(), sha256_.get()}) {
    if (follower != nullptr && follower->thread.joinable()) follower->thread.join();
  }
}

void FollowingDigests::settle(std::uint64_t settled) {
  {
    const MutexLock lock(mutex_);
    // A repeated or older offset is ignored, so the offset never moves back behind a thread's
    // position.
    if (settled <= settled_) return;
    settled_ = settled;
  }
  moved_.notify_all();
}

template <class Digest>
void FollowingDigests::follow(Digest digest, Follower& follower) {
  std::vector<std::byte> buffer(READ_CHUNK);
  std::uint64_t done = 0;
  for (;;) {
    std::uint64_t until = 0;
    {
      const MutexLock lock(mutex_);
      while (!abandoned_ && settled_ == done && !ended_) moved_.wait(mutex_);
      if (abandoned_) return;
      // Waking with nothing new to read means the end was announced and every byte is digested.
      if (settled_ == done) break;  // ended
      // Takes at most one buffer per round: with two and a half buffers settled, three rounds
      // catch up.
      until = std::min<std::uint64_t>(settled_, done + buffer.size());
    }
    while (done < until) {
      // pread takes its offset as an argument, so both threads can share one descriptor without
      // moving each other's position.
      const ssize_t n = ::pread(fd_.get(), buffer.data(), static_cast<std::size_t>(until - done),
                                static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        follower.hex =
            fail(fmt::format("cannot read {}: {}", path_.string(), std::strerror(errno)));
        return;
      }
      // The end of the file before a settled offset means the file has become shorter than its
      // writer declared.
      if (n == 0) {
        follower.hex = fail(fmt::format("{} changed while it was read", path_.string()));
        return;
      }
      digest.update(std::span(buffer).first(static_cast<std::size_t>(n)));
      done += static_cast<std::uint64_t>(n);
    }
  }
  follower.hex = digest.finish();
}

Result<FileDigests> FollowingDigests::finish(std::uint64_t size) {
  {
    const MutexLock lock(mutex_);
    // Returning here leaves the threads waiting; the destructor stops them.
    if (size < settled_) return fail(fmt::format("{} changed while it was read", path_.string()));
    settled_ = size;
    ended_ = true;
  }
  moved_.notify_all();
  // Both are joined before either result is looked at, so an error in one does not leave the other
  // running.
  md5_->thread.join();
  sha256_->thread.join();
  if (!md5_->hex) return fail(md5_->hex.error());
  if (!sha256_->hex) return fail(sha256_->hex.error());
  return FileDigests{{size, std::move(*md5_->hex)}, std::move(*sha256_->hex)};
}

}  // namespace launcher::publish
