/*
 * Climbs from the path to the nearest entry that exists and reports the room on its file system;
 * an error other than a missing entry ends the climb.
 */
#include "platform/file_system_space.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

namespace launcher::platform {

Result<FileSystemSpace> file_system_space(const std::filesystem::path& path) {
  std::filesystem::path at = path.empty() ? "." : path;
  for (;;) {
    struct stat status {};
    struct statvfs room {};
    if (::stat(at.c_str(), &status) == 0) {
      if (::statvfs(at.c_str(), &room) != 0) break;
      // f_bavail counts in units of f_frsize: 1000 blocks of 4096 are 4096000 bytes.
      const std::uint64_t block = room.f_frsize != 0 ? room.f_frsize : room.f_bsize;
      return FileSystemSpace{static_cast<std::uint64_t>(status.st_dev),
                             static_cast<std::uint64_t>(room.f_bavail) * block, block};
    }
    if (errno != ENOENT) break;
    std::filesystem::path parent = at.parent_path();
    if (parent.empty()) parent = ".";
    // "a/b" climbs to "a" and then ".", an absolute path to "/"; both tops are their own parent
    // here, which ends the loop.
    if (parent == at) break;
    at = std::move(parent);
  }
  return fail(std::generic_category().message(errno));
}

}  // namespace launcher::platform
