#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace launcher::downloader {

// Calls `visit` for every regular file in the tree under `root`, depth first in the order the
// directory listings deliver. Symbolic links are never followed below the root (the root
// itself may be one) and, like other special files, never visited. Directories that cannot be
// read are skipped without a message. False when `root` cannot be opened as a directory.
bool walk_regular_files(const std::filesystem::path& root,
                        const std::function<void(const std::filesystem::path&)>& visit);
// The same, with each file's inode number as the listing gives it.
bool walk_regular_files(const std::filesystem::path& root,
                        const std::function<void(const std::filesystem::path&, ino_t)>& visit);

// The key of a file under `root`, as manifests write it: the path relative to `root`, bytes
// that are not UTF-8 replaced by U+FFFD, every "\" turned into "/".
std::string relative_key(const std::filesystem::path& root, const std::filesystem::path& file);

// Whether anything, a link included, is at `path`: a fresh installation's folder is not.
bool present(const std::filesystem::path& path);

}  // namespace launcher::downloader
