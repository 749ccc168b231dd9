/*
 * Adds up the space a client update needs in the installation and temporary folders and compares
 * it with what is free.
 */
#include "downloader/client/update_space.hpp"

#include <system_error>
#include <vector>

#include "base/relative_path.hpp"
#include "downloader/local/disk_space.hpp"

namespace launcher::downloader {

namespace fs = std::filesystem;

Status check_room_for_update(const fs::path& install_dir, const fs::path& temp_dir,
                             const Manifest& manifest, bool unpack) {
  std::vector<SpaceNeed> needs;
  if (unpack) needs.push_back(rewrite_need(install_dir, manifest.files));

  std::uint64_t on_disk = 0;
  if (stays_inside(manifest.archive.name)) {
    std::error_code ec;
    const auto size = fs::file_size(temp_dir / manifest.archive.name, ec);
    if (!ec) on_disk = size;
  }
  // The test keeps the unsigned subtraction from wrapping: of 1000 bytes with 400 on disk, 600
  // remain; with 1200 on disk, 0.
  const std::uint64_t to_fetch =
      manifest.archive.size > on_disk ? manifest.archive.size - on_disk : 0;
  needs.push_back({temp_dir, to_fetch, 1});
  return check_free_space(needs);
}

}  // namespace launcher::downloader
