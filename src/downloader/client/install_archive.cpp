#include "downloader/client/install_archive.hpp"

#include <system_error>

#include "downloader/client/extract_archive.hpp"
#include "downloader/client/verify_install.hpp"

namespace launcher::downloader {

namespace fs = std::filesystem;

Status install_archive(const fs::path& archive, const fs::path& install_dir, const FileMap& files) {
  if (auto extracted = extract_archive(archive, install_dir); !extracted) {
    return fail("Extraction failed: " + extracted.error());
  }
  std::error_code ignored;
  fs::remove(archive, ignored);
  return verify_installation(install_dir, files);
}

}  // namespace launcher::downloader
