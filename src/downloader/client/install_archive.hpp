#pragma once

#include <filesystem>

#include "base/result.hpp"
#include "downloader/manifest/manifest.hpp"

namespace launcher::downloader {

// Unpacks a verified archive over the installation, removes the archive, then checks every
// file the manifest lists. Fails with "Extraction failed: …" or the verification text.
[[nodiscard]] Status install_archive(const std::filesystem::path& archive,
                                     const std::filesystem::path& install_dir,
                                     const FileMap& files);

}  // namespace launcher::downloader
