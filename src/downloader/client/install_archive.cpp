#include "downloader/client/install_archive.hpp"

#include <system_error>

#include "downloader/client/extract_archive.hpp"
#include "downloader/client/verify_install.hpp"
#include "downloader/local/written_digests.hpp"

namespace launcher::downloader {

namespace fs = std::filesystem;

Status install_archive(const fs::path& archive, const fs::path& install_dir, const FileMap& files) {
  // The verification's digests are taken as the files are written, on what the extraction
  // leaves of the processor.
  WrittenDigests written(install_dir);
  const auto placed = [&](std::string_view path, Placed what) {
    if (what == Placed::File) {
      written.file_written(path);
    } else {
      written.link_placed(path);
    }
  };
  if (auto extracted = extract_archive(archive, install_dir, placed); !extracted) {
    return fail("Extraction failed: " + extracted.error());
  }
  std::error_code ignored;
  fs::remove(archive, ignored);
  return verify_extraction(install_dir, files, written.finish());
}

}  // namespace launcher::downloader
