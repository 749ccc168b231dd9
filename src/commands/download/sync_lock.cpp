#include "commands/download/sync_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>

#include "platform/install_dirs.hpp"

namespace launcher::commands::download {
namespace {

std::mutex& in_process_sync() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::filesystem::path SyncLock::lock_file_for(const std::filesystem::path& install_dir) {
  return platform::install_parent_dir(install_dir) /
         (install_dir.filename().string() + ".sync-lock");
}

SyncLock::SyncLock(const std::filesystem::path& install_dir) : in_process_(in_process_sync()) {
  const auto path = lock_file_for(install_dir);
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  file_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  // Without a lock file (a read-only parent) only this process is kept in order; the
  // synchronisation itself then reports why it cannot write there.
  if (!file_) return;
  if (::flock(file_.get(), LOCK_EX | LOCK_NB) == 0) return;
  std::fprintf(stderr, "launcher: waiting for another synchronisation of %s to finish\n",
               install_dir.c_str());
  std::fflush(stderr);
  while (::flock(file_.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
}

SyncLock::~SyncLock() {
  if (file_) ::flock(file_.get(), LOCK_UN);
}

}  // namespace launcher::commands::download
