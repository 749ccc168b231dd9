#include "support/small_file_system.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
  if (unavailable_.empty()) ::umount2(where_.c_str(), MNT_DETACH);
}

std::uint64_t SmallFileSystem::fill(const std::string& name) const {
  const auto path = where_ / name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  const std::vector<char> block(4096, 'f');
  std::uint64_t written = 0;
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n > 0) {
      written += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int error = n < 0 ? errno : 0;
    ::close(fd);
    if (error != ENOSPC) throw std::runtime_error("filling " + path.string() + " stopped early");
    return written;
  }
}

}  // namespace launcher::testing
