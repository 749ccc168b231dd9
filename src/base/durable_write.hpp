#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace launcher {

// Flushes a folder's entries (files created, renamed or removed in it) to disk.
std::error_code sync_folder(const std::filesystem::path& folder);

// Flushes everything written to the file system that holds `path` (content and names) to disk:
// one wait for the disk instead of one per file when many files were written.
std::error_code sync_file_system(const std::filesystem::path& path);

// Replaces the file at `path` with `content` so that at any moment, a crash or power loss
// included, the disk holds the old file or the whole new one: written to `temp` in the same
// folder, flushed, renamed over `path`, and the folder flushed. A failure removes `temp`.
std::error_code replace_file_durably(const std::filesystem::path& path, std::string_view content,
                                     const std::filesystem::path& temp);

}  // namespace launcher
