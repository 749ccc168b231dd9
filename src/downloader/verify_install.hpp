#pragma once

#include <filesystem>

#include "base/result.hpp"
#include "downloader/manifest.hpp"

namespace launcher::downloader {

// After an extraction: every manifest file must be on disk with its digest. Fails with
// "Post-extraction verification failed (N files): " and the first five problems.
[[nodiscard]] Status verify_installation(const std::filesystem::path& install_dir,
                                         const FileMap& manifest_files);

}  // namespace launcher::downloader
