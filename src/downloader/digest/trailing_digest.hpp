#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace launcher::downloader {

// Digests a file while another thread is still writing it, reading just behind the writer. The
// archive is hashed as it arrives without slowing the transfer and without a second read of a
// large file once it is complete.
class TrailingDigest {
 public:
  explicit TrailingDigest(const std::filesystem::path& path);
  TrailingDigest(const TrailingDigest&) = delete;
  TrailingDigest& operator=(const TrailingDigest&) = delete;
  ~TrailingDigest();

  // `bytes` of the file are now written and may be read.
  void advance(std::uint64_t bytes);

  // Waits for the digest of the first `bytes` bytes: 32 lower-case hex characters, or why the
  // file could not be read.
  [[nodiscard]] Result<std::string> finish(std::uint64_t bytes);

 private:
  void run();

  UniqueFd fd_;
  Mutex mutex_;
  CondVar changed_;
  std::uint64_t available_ GUARDED_BY(mutex_) = 0;
  std::optional<std::uint64_t> end_ GUARDED_BY(mutex_);  // set by finish()
  bool abandoned_ GUARDED_BY(mutex_) = false;
  // Written by the constructor or the worker, read after the worker has ended.
  std::optional<Result<std::string>> result_;
  std::thread worker_;
};

}  // namespace launcher::downloader
