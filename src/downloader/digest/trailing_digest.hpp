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

// Digests a file while another thread is still writing it, reading just behind the writer: the
// MD5 and the SHA-256 each on a thread of its own (MD5 is the slower). A file is hashed as it
// arrives or is written without slowing its writer and without a second read once it is complete.
class TrailingDigest {
 public:
  explicit TrailingDigest(const std::filesystem::path& path, bool with_sha256 = false);
  TrailingDigest(const TrailingDigest&) = delete;
  TrailingDigest& operator=(const TrailingDigest&) = delete;
  // Stops the threads where they are when finish() was not called.
  ~TrailingDigest();

  // The file's first `bytes` are written for good and may be read (never less than before).
  void advance(std::uint64_t bytes);

  // Waits for the digests of the first `bytes` bytes, or why the file could not be read.
  [[nodiscard]] Result<FileDigests> finish(std::uint64_t bytes);

 private:
  template <class Digest>
  void follow(Digest digest, Result<std::string>& hex);

  UniqueFd fd_;
  std::optional<std::string> failure_;  // why nothing could be followed
  Mutex mutex_;
  CondVar changed_;
  std::uint64_t available_ GUARDED_BY(mutex_) = 0;
  bool ended_ GUARDED_BY(mutex_) = false;      // available_ is the whole file
  bool abandoned_ GUARDED_BY(mutex_) = false;  // nobody waits for the digests
  // Each written by its thread, read once that thread has ended.
  Result<std::string> md5_hex_ = std::string();
  std::optional<Result<std::string>> sha256_hex_;
  std::thread md5_thread_;
  std::thread sha256_thread_;
};

}  // namespace launcher::downloader
