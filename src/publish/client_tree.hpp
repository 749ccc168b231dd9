#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace launcher::publish {

enum class TreeEntryKind { File, Directory, Symlink };

// One thing in a client folder as the archive holds it.
struct TreeEntry {
  std::string name;  // "/"-separated, relative to the folder; directories end in "/"
  std::filesystem::path path;
  TreeEntryKind kind = TreeEntryKind::File;
  std::uint32_t mode = 0;   // file type and permission bits
  std::uint64_t size = 0;   // for files, as listed
  std::string link_target;  // for links
};

// Every file, folder and symbolic link under `src` (links are not followed), sorted by name
// byte for byte, so a folder comes before what it holds and the order never depends on the
// file system. HD map files are left out: they are published on their own. Refused, with the
// offending name in the error: special files, names that are not UTF-8 or hold a "\" (the
// launcher could not match them to its manifest key), and links that are absolute, leave the
// folder or are not UTF-8, which the launcher would not recreate.
[[nodiscard]] Result<std::vector<TreeEntry>> collect_client_tree(const std::filesystem::path& src);

}  // namespace launcher::publish
