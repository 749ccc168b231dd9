#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace launcher::downloader {

// A file being downloaded into, written piece by piece without buffering of our own. Errors are
// the system's descriptions; callers put their own message in front.
class OutputFile {
 public:
  // Created or truncated, with the process's default permissions.
  [[nodiscard]] static Result<OutputFile> create(const std::filesystem::path& path);

  // Opened to go on after its first `offset` bytes, which stay; anything beyond them goes. The
  // caller has checked that the file holds at least `offset` bytes.
  [[nodiscard]] static Result<OutputFile> continue_at(const std::filesystem::path& path,
                                                      std::uint64_t offset);

  // Writes every byte; a write that accepts no bytes is an error too.
  [[nodiscard]] Status write_all(std::span<const std::byte> bytes);

  // Closes the file, reporting what the system reports for the last writes.
  [[nodiscard]] Status close();

 private:
  explicit OutputFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace launcher::downloader
