#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>
#include <vector>

#include "base/unique_fd.hpp"

namespace launcher::downloader::zip {

// Reported when a path would lead out of the destination, through ".." or a symbolic link
// (the code the kernel's RESOLVE_BENEATH uses for the same refusal).
inline const std::error_code ESCAPES = std::make_error_code(std::errc::cross_device_link);

// A real directory inside the destination.
struct PlacedDir {
  UniqueFd fd;                    // opened with O_PATH, for the *at calls
  std::vector<std::string> path;  // its components below the destination, links resolved
};

enum class Missing { Create, Fail };

// Every file system change of an extraction goes through here, relative to a descriptor of the
// destination, one component at a time. Symbolic links on the way are followed only while they
// stay inside, so no sequence of entries (a link first, then a file "through" it) can write
// outside the destination. The destination itself is created on first use.
class DestinationDir {
 public:
  explicit DestinationDir(std::filesystem::path root) : root_(std::move(root)) {}

  // The directory at `components` (".." allowed), creating missing ones when asked. Components
  // reached through a link are never created.
  tl::expected<PlacedDir, std::error_code> directory(std::span<const std::string_view> components,
                                                     Missing missing);

  // A file opened for writing, and where it is: its components below the destination, links
  // resolved.
  struct PlacedFile {
    UniqueFd fd;
    std::vector<std::string> path;
  };

  // Opens `name` in `dir` for writing, created or truncated with the process's default
  // permissions. A link at `name` is followed while it stays inside.
  tl::expected<PlacedFile, std::error_code> create_file(PlacedDir dir, std::string_view name);

  // Puts a symbolic link to `target` at `name` in `dir`, removing a file that is there first.
  std::error_code create_symlink(const PlacedDir& dir, std::string_view name,
                                 const std::string& target);

 private:
  struct Step {
    std::string name;
    bool from_link;
  };

  // A directory reached by one component of a path asked for.
  struct Reached {
    std::string component;
    PlacedDir dir;
  };

  tl::expected<PlacedDir, std::error_code> root();
  tl::expected<PlacedDir, std::error_code> walk(PlacedDir dir, std::vector<Step> pending,
                                                Missing missing);

  std::filesystem::path root_;
  UniqueFd root_fd_;
  // The directories of the last path asked for, one per component: an archive lists a folder's
  // files together, so the next path mostly shares them, and only the components after the
  // shared ones cost their two system calls each. Only a new link can change where a path leads
  // (nothing here removes a directory), so each link made forgets them.
  std::vector<Reached> reached_;
};

}  // namespace launcher::downloader::zip
