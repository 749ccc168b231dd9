#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "downloader/manifest/manifest.hpp"

namespace launcher::downloader {

// Removes every regular file under `install_dir` whose relative_key is not a key of
// `manifest_files` (exact, case-sensitive), except HD map files. Directories, symbolic links
// and special files stay. Returns the keys removed, in removal order; failures are skipped
// silently and a missing directory gives an empty list.
std::vector<std::string> clean_orphaned_files(const std::filesystem::path& install_dir,
                                              const FileMap& manifest_files);

}  // namespace launcher::downloader
