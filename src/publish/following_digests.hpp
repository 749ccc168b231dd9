#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "publish/digesting_reader.hpp"

namespace launcher::publish {

// Digests a file while it is being written: the MD5 and the SHA-256 each on a thread of its own,
// reading the file behind the offset its writer has settled, so nothing is read back once the
// writer is done. Only settled bytes are read: a header mended later must stay past the offset.
class FollowingDigests {
 public:
  // Starts following `path`, which the writer has created.
  [[nodiscard]] static Result<std::unique_ptr<FollowingDigests>> start(
      const std::filesystem::path& path);

  FollowingDigests(const FollowingDigests&) = delete;
  FollowingDigests& operator=(const FollowingDigests&) = delete;
  // Stops the threads where they are when finish() was not called.
  ~FollowingDigests();

  // The file's first `settled` bytes are written for good (never less than before).
  void settle(std::uint64_t settled);

  // The size and digests of the file's first `size` bytes, all settled: waits for the threads.
  [[nodiscard]] Result<FileDigests> finish(std::uint64_t size);

 private:
  struct Follower;
  FollowingDigests(std::filesystem::path path, UniqueFd fd);
  template <class Digest>
  void follow(Digest digest, Follower& follower);

  std::filesystem::path path_;
  UniqueFd fd_;
  Mutex mutex_;
  CondVar moved_;
  std::uint64_t settled_ GUARDED_BY(mutex_) = 0;
  bool ended_ GUARDED_BY(mutex_) = false;      // settled_ is the whole file
  bool abandoned_ GUARDED_BY(mutex_) = false;  // nobody waits for the digests
  std::unique_ptr<Follower> md5_;
  std::unique_ptr<Follower> sha256_;
};

}  // namespace launcher::publish
