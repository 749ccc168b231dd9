#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "downloader/digest/md5.hpp"
#include "downloader/digest/sha256.hpp"
#include "downloader/manifest/manifest.hpp"

namespace launcher::publish {

// A published file as the documents describe it: size and MD5 (what every launcher checks) and
// the SHA-256 beside them.
struct FileDigests {
  downloader::ManifestEntry entry;
  std::string sha256;
};

// Reads a file once, digesting what it hands out, so a published file is described by exactly
// the bytes that went into the publication.
class DigestingReader {
 public:
  // Links are not followed: the folder walk has already decided what this path is.
  [[nodiscard]] static Result<DigestingReader> open(const std::filesystem::path& path);

  // The next piece into the front of `buffer`; 0 at the end.
  [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> buffer);

  // Size and digests of everything read.
  [[nodiscard]] Result<FileDigests> finish();

 private:
  DigestingReader(std::filesystem::path path, UniqueFd fd, downloader::Md5 md5,
                  downloader::Sha256 sha256)
      : path_(std::move(path)),
        fd_(std::move(fd)),
        md5_(std::move(md5)),
        sha256_(std::move(sha256)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
  downloader::Md5 md5_;
  downloader::Sha256 sha256_;
  std::uint64_t size_ = 0;
};

}  // namespace launcher::publish
