#pragma once

#include <filesystem>
#include <mutex>

#include "base/unique_fd.hpp"

namespace launcher::commands::download {

// Keeps synchronisations of one installation from overlapping: a second one waits for the
// first, whether it comes from this process (Retry, Repair) or from another launcher process
// (the window and the terminal front end). The lock file lies beside the install directory.
class SyncLock {
 public:
  explicit SyncLock(const std::filesystem::path& install_dir);
  SyncLock(const SyncLock&) = delete;
  SyncLock& operator=(const SyncLock&) = delete;
  ~SyncLock();

  static std::filesystem::path lock_file_for(const std::filesystem::path& install_dir);

 private:
  std::unique_lock<std::mutex> in_process_;
  UniqueFd file_;
};

}  // namespace launcher::commands::download
