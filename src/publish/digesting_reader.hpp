#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "downloader/digest/md5.hpp"
#include "downloader/manifest.hpp"

namespace launcher::publish {

// Reads a file once, digesting what it hands out, so a published file is described by exactly
// the bytes that went into the publication.
class DigestingReader {
 public:
  // Links are not followed: the folder walk has already decided what this path is.
  [[nodiscard]] static Result<DigestingReader> open(const std::filesystem::path& path);

  // The next piece into the front of `buffer`; 0 at the end.
  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> buffer);

  // Size and MD5 of everything read.
  [[nodiscard]] Result<downloader::ManifestEntry> finish();

 private:
  DigestingReader(std::filesystem::path path, UniqueFd fd, downloader::Md5 md5)
      : path_(std::move(path)), fd_(std::move(fd)), md5_(std::move(md5)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
  downloader::Md5 md5_;
  std::uint64_t size_ = 0;
};

}  // namespace launcher::publish
