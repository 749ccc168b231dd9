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

// The digests of a file: MD5 always, SHA-256 when it was asked for (empty otherwise), each as
// lower-case hex characters.
struct FileDigests {
  std::string md5;
  std::string sha256;
};

// Digests a file while another thread is still writing it, reading just behind the writer. The
// archive is hashed as it arrives without slowing the transfer and without a second read of a
// large file once it is complete.
class TrailingDigest {
 public:
  explicit TrailingDigest(const std::filesystem::path& path, bool with_sha256 = false);
  TrailingDigest(const TrailingDigest&) = delete;
  TrailingDigest& operator=(const TrailingDigest&) = delete;
  ~TrailingDigest();

  // `bytes` of the file are now written and may be read.
  void advance(std::uint64_t bytes);

  // Waits for the digests of the first `bytes` bytes, or why the file could not be read.
  [[nodiscard]] Result<FileDigests> finish(std::uint64_t bytes);

 private:
  void run();

  UniqueFd fd_;
  bool with_sha256_;
  Mutex mutex_;
  CondVar changed_;
  std::uint64_t available_ GUARDED_BY(mutex_) = 0;
  std::optional<std::uint64_t> end_ GUARDED_BY(mutex_);  // set by finish()
  bool abandoned_ GUARDED_BY(mutex_) = false;
  // Written by the constructor or the worker, read after the worker has ended.
  std::optional<Result<FileDigests>> result_;
  std::thread worker_;
};

}  // namespace launcher::downloader
