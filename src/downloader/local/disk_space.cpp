#include "downloader/local/disk_space.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/saturating.hpp"
#include "base/text.hpp"
#include "downloader/local/file_walk.hpp"
#include "platform/file_system_space.hpp"

namespace launcher::downloader {
namespace {

namespace fs = std::filesystem;

// The size of the regular file at `path`; 0 for anything else or nothing.
std::uint64_t installed_size(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) return 0;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

struct OnFileSystem {
  const SpaceNeed* first;
  platform::FileSystemSpace space;
  std::uint64_t needed = 0;
};

}  // namespace

Status check_free_space(const std::vector<SpaceNeed>& needs) {
  std::vector<OnFileSystem> file_systems;
  for (const auto& need : needs) {
    auto space = platform::file_system_space(need.folder);
    // Without figures there is nothing to warn about; a folder that cannot be used reports
    // its own error when the run gets there.
    if (!space) continue;
    auto same = std::find_if(file_systems.begin(), file_systems.end(), [&](const auto& known) {
      return known.space.device == space->device;
    });
    if (same == file_systems.end()) {
      file_systems.push_back({&need, *space});
      same = std::prev(file_systems.end());
    }
    same->needed = saturating_add(
        same->needed, saturating_add(need.bytes, saturating_mul(need.files, space->block_size)));
  }
  for (const auto& fs : file_systems) {
    if (fs.needed > fs.space.free_bytes) {
      return fail(fmt::format("Not enough disk space in {}: {} needed, {} free",
                              fs.first->folder.string(),
                              human_bytes(static_cast<double>(fs.needed)),
                              human_bytes(static_cast<double>(fs.space.free_bytes))));
    }
  }
  return {};
}

SpaceNeed rewrite_need(const fs::path& folder, const FileMap& files) {
  SpaceNeed need{folder};
  // A fresh install's folder is not there yet: looking up each file would only find nothing.
  const bool installed = present(folder);
  for (const auto& [path, entry] : files) {
    const std::uint64_t old_size = installed ? installed_size(folder / path) : 0;
    if (entry.size <= old_size) continue;
    need.bytes = saturating_add(need.bytes, entry.size - old_size);
    ++need.files;
  }
  return need;
}

SpaceNeed replace_need(const fs::path& folder, const FileMap& files) {
  SpaceNeed need{folder};
  std::uint64_t largest_overlap = 0;
  const bool installed = present(folder);
  for (const auto& [path, entry] : files) {
    const std::uint64_t old_size = installed ? installed_size(folder / path) : 0;
    largest_overlap = std::max(largest_overlap, std::min(old_size, entry.size));
    if (entry.size <= old_size) continue;
    need.bytes = saturating_add(need.bytes, entry.size - old_size);
    ++need.files;
  }
  if (largest_overlap > 0) {
    need.bytes = saturating_add(need.bytes, largest_overlap);
    ++need.files;
  }
  return need;
}

}  // namespace launcher::downloader
