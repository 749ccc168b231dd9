#include "downloader/local/orphaned_files.hpp"

#include <unistd.h>

#include "downloader/local/file_walk.hpp"

namespace launcher::downloader {

std::vector<std::string> clean_orphaned_files(const std::filesystem::path& install_dir,
                                              const FileMap& manifest_files) {
  std::vector<std::string> removed;
  walk_regular_files(install_dir, [&](const std::filesystem::path& path) {
    std::string key = relative_key(install_dir, path);
    if (is_hdmap_path(key) || manifest_files.contains(key)) return;
    // unlink, not remove: should the entry have become a directory meanwhile, it stays.
    if (::unlink(path.c_str()) == 0) removed.push_back(std::move(key));
  });
  return removed;
}

}  // namespace launcher::downloader
