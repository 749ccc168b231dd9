#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "downloader/zip/central_directory.hpp"

namespace launcher::publish {

// A published archive opened for reuse: its central directory by entry name, its comment, and
// reads of entries' stored bytes. Safe to read from several threads at once.
class PreviousArchive {
 public:
  [[nodiscard]] static Result<PreviousArchive> open(const std::filesystem::path& path);

  const std::string& comment() const { return comment_; }
  std::uint64_t directory_offset() const { return directory_offset_; }
  const downloader::zip::DirectoryRecord* find(const std::string& name) const;

  // `length` bytes from `offset` of the archive; fails when the archive ends before.
  [[nodiscard]] Status read(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  PreviousArchive(std::filesystem::path path, UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}

  [[nodiscard]] Status read_directory(std::uint64_t file_size);

  std::filesystem::path path_;
  UniqueFd fd_;
  std::string comment_;
  std::uint64_t directory_offset_ = 0;
  std::map<std::string, downloader::zip::DirectoryRecord, std::less<>> entries_;
};

}  // namespace launcher::publish
