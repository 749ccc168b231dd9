#pragma once

#include <cstdint>
#include <filesystem>

#include "base/result.hpp"

namespace launcher::platform {

// The room left on the file system that holds a folder.
struct FileSystemSpace {
  std::uint64_t device = 0;      // tells file systems apart
  std::uint64_t free_bytes = 0;  // what a process without privileges may still fill
  std::uint64_t block_size = 0;  // a file's content takes whole blocks of this size
};

// For `path`, or for the nearest folder above it that exists when it does not exist yet (a
// folder a run is about to create lands on its parent's file system). The error is the
// system's.
[[nodiscard]] Result<FileSystemSpace> file_system_space(const std::filesystem::path& path);

}  // namespace launcher::platform
