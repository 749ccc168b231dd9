/*
 * Mounts a tmpfs of limited size for the life of an object and fills it to a chosen level.
 * unavailable_ also records whether the mount succeeded: the destructor unmounts only when it is
 * empty.
 */
#include "support/small_file_system.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace launcher::testing {

SmallFileSystem::SmallFileSystem(std::filesystem::path where, std::uint64_t size)
    : where_(std::move(where)) {
  std::filesystem::create_directories(where_);
  const std::string options = "size=" + std::to_string(size) + ",mode=0755";
  if (::mount("velmora-test", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
      0) {
    unavailable_ = "mounting a tmpfs at " + where_.string() + " was refused (" +
                   std::strerror(errno) + "); this needs root";
  }
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH takes the mount out of the tree at once, even while files in it are still open,
  // where a plain unmount would fail as busy.
  if (unavailable_.empty()) ::umount2(where_.c_str(), MNT_DETACH);
}

std::uint64_t SmallFileSystem::fill(const std::string& name, std::uint64_t leave_free) const {
  const auto path = where_ / name;
  struct statvfs space {};
  if (::statvfs(where_.c_str(), &space) != 0)
    throw std::runtime_error("statvfs " + where_.string());
  const std::uint64_t free = std::uint64_t{space.f_bavail} * space.f_frsize;
  // Zero means no limit, so writing goes on until ENOSPC. With 1,000,000 bytes free and leave_free
  // at 100,000, the target is 900,000; with 50,000 free it is 0 and nothing is written.
  const std::uint64_t to_write = leave_free == 0     ? std::numeric_limits<std::uint64_t>::max()
                                 : free > leave_free ? free - leave_free
                                                     : 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  const std::vector<char> block(4096, 'f');
  std::uint64_t written = 0;
  while (written < to_write) {
    const ssize_t n =
        ::write(fd, block.data(), std::min<std::uint64_t>(block.size(), to_write - written));
    if (n > 0) {
      written += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // errno is saved before close, which may change it. A full file system is an expected end and
    // returns the count.
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    if (error != ENOSPC) throw std::runtime_error("filling " + path.string() + " stopped early");
    return written;
  }
  ::close(fd);
  return written;
}

}  // namespace launcher::testing
