#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

namespace launcher {

// A file or folder removed, with everything in it, when this goes out of scope, unless it was
// kept. What cannot be removed is left behind quietly: the work it guarded is over either way.
class RemovedAtScopeEnd {
 public:
  explicit RemovedAtScopeEnd(std::filesystem::path path) : path_(std::move(path)) {}
  RemovedAtScopeEnd(const RemovedAtScopeEnd&) = delete;
  RemovedAtScopeEnd& operator=(const RemovedAtScopeEnd&) = delete;
  ~RemovedAtScopeEnd() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path keep() { return std::exchange(path_, {}); }

 private:
  std::filesystem::path path_;
};

}  // namespace launcher
