#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "downloader/manifest/manifest.hpp"

namespace launcher::downloader {

// After an extraction: every manifest file must be on disk with its digest. Fails with
// "Post-extraction verification failed (N files): " and the first five problems.
[[nodiscard]] Status verify_installation(const std::filesystem::path& install_dir,
                                         const FileMap& manifest_files);

// The same check and text for the files at `written` alone (manifest paths), after an update
// that wrote only those.
[[nodiscard]] Status verify_written_files(const std::filesystem::path& install_dir,
                                          const FileMap& manifest_files,
                                          const std::vector<std::string>& written);

}  // namespace launcher::downloader
