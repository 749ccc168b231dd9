#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace launcher::downloader {

// A file being downloaded into: created or truncated with the process's default permissions,
// written piece by piece without buffering of our own. Errors are the system's descriptions;
// callers put their own message in front.
class OutputFile {
 public:
  [[nodiscard]] static Result<OutputFile> create(const std::filesystem::path& path);

  // Writes every byte; a write that accepts no bytes is an error too.
  [[nodiscard]] Status write_all(std::span<const std::byte> bytes);

  // Closes the file, reporting what the system reports for the last writes.
  [[nodiscard]] Status close();

 private:
  explicit OutputFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace launcher::downloader
