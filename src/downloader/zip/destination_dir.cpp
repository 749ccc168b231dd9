/*
 * Creates directories, files and links beneath one root and keeps symbolic links from leading the
 * lookup out of it. Paths are walked one component at a time through directory descriptors; link
 * targets are read and resolved here instead of by the kernel, and an absolute target or a ".."
 * above the root fails with ESCAPES. A directory lookup yields a descriptor with its path below
 * the root, from which files and links are then created. Directories reached are cached for the
 * next lookup until a link is created.
 */
#include "downloader/zip/destination_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "downloader/zip/entry_path.hpp"

namespace launcher::downloader::zip {
namespace {

// Removes `name` when it is a regular file, so that it can be created anew.
bool replace_regular_file(int dir_fd, const std::string& name) {
  struct stat status {};
  if (fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(status.st_mode) && unlinkat(dir_fd, name.c_str(), 0) == 0;
}

constexpr int MAX_LINKS = 40;  // the kernel's own limit for one lookup
constexpr std::size_t MAX_REACHED = 64;

std::error_code last_error() { return {errno, std::generic_category()}; }
std::error_code error(std::errc code) { return std::make_error_code(code); }

// O_NOFOLLOW makes the open fail if a link has taken the name since it was examined. O_PATH needs
// no read permission on the directory and serves only as a base for further lookups.
UniqueFd open_directory(int at, const char* name) {
  return UniqueFd(openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

tl::expected<std::string, std::error_code> read_link(int at, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlinkat(at, name.c_str(), target.data(), target.size());
  if (length < 0) return tl::unexpected(last_error());
  // readlinkat cuts a long target without an error, so a full buffer may hold only part of it.
  if (static_cast<std::size_t>(length) == target.size()) {
    return tl::unexpected(error(std::errc::filename_too_long));
  }
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// A PlacedDir owns its descriptor, so the cache and the caller each need one of their own.
tl::expected<PlacedDir, std::error_code> duplicate(const PlacedDir& dir) {
  UniqueFd fd(fcntl(dir.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd) return tl::unexpected(last_error());
  return PlacedDir{std::move(fd), dir.path};
}

}  // namespace

// The root is created and opened on first use and then held open; callers get duplicates. Its own
// path is opened without O_NOFOLLOW, so the root may itself be a link.
tl::expected<PlacedDir, std::error_code> DestinationDir::root() {
  if (!root_fd_) {
    std::error_code created;
    std::filesystem::create_directories(root_, created);
    if (created) return tl::unexpected(created);
    root_fd_.reset(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd_) return tl::unexpected(last_error());
  }
  UniqueFd fd(fcntl(root_fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd) return tl::unexpected(last_error());
  return PlacedDir{std::move(fd), {}};
}

tl::expected<PlacedDir, std::error_code> DestinationDir::directory(
    std::span<const std::string_view> components, Missing missing) {
  // Only the part that differs from the previous lookup is walked: after a/b/c, a request for
  // a/b/d drops c, starts from the cached b and walks just d.
  std::size_t shared = 0;
  while (shared < reached_.size() && shared < components.size() &&
         reached_[shared].component == components[shared]) {
    ++shared;
  }
  reached_.erase(reached_.begin() + static_cast<std::ptrdiff_t>(shared), reached_.end());
  auto dir = shared == 0 ? root() : duplicate(reached_.back().dir);
  for (std::size_t i = shared; dir && i < components.size(); ++i) {
    // Walking one component per call gives a directory to cache at each level.
    dir = walk(std::move(*dir), {{std::string(components[i]), false}}, missing);
    // Kept to a depth that leaves the process's descriptors to the extraction.
    if (!dir || i >= MAX_REACHED) continue;
    auto kept = duplicate(*dir);
    if (!kept) return kept;
    reached_.push_back({std::string(components[i]), std::move(*kept)});
  }
  return dir;
}

// `pending` holds the steps still to take, the next one last.
tl::expected<PlacedDir, std::error_code> DestinationDir::walk(PlacedDir dir,
                                                              std::vector<Step> pending,
                                                              Missing missing) {
  // Deeper than the system's path limit would make a tree that path-based tools cannot reach.
  std::size_t length = root_.native().size();
  // The extra 1 is the separator before each component.
  for (const std::string& component : dir.path) length += component.size() + 1;
  int links = 0;
  while (!pending.empty()) {
    Step step = std::move(pending.back());
    pending.pop_back();
    if (step.name == "..") {
      // An empty path means the walk stands at the root.
      if (dir.path.empty()) return tl::unexpected(ESCAPES);
      UniqueFd parent = open_directory(dir.fd.get(), "..");
      if (!parent) return tl::unexpected(last_error());
      length -= dir.path.back().size() + 1;
      // dir.path names real directories, never links, so dropping its last name matches the parent
      // just opened.
      dir.path.pop_back();
      dir.fd = std::move(parent);
      continue;
    }

    struct stat status {};
    if (fstatat(dir.fd.get(), step.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      // A missing directory is created only where the caller's own path names it; one named by a
      // link target fails.
      if (errno != ENOENT || missing == Missing::Fail || step.from_link) {
        return tl::unexpected(last_error());
      }
      // EEXIST means something else created the name in between; the second fstatat finds out what
      // it is.
      if (mkdirat(dir.fd.get(), step.name.c_str(), 0777) != 0 && errno != EEXIST) {
        return tl::unexpected(last_error());
      }
      if (fstatat(dir.fd.get(), step.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return tl::unexpected(last_error());
      }
    }

    if (S_ISLNK(status.st_mode)) {
      // Counts links over the whole walk, so two links pointing at each other end here instead of
      // looping.
      if (++links > MAX_LINKS)
        return tl::unexpected(error(std::errc::too_many_symbolic_link_levels));
      auto target = read_link(dir.fd.get(), step.name);
      if (!target) return tl::unexpected(target.error());
      if (target->empty()) return tl::unexpected(error(std::errc::no_such_file_or_directory));
      if (target->front() == '/') return tl::unexpected(ESCAPES);
      const std::vector<std::string_view> parts = path_components(*target);
      // Pushed in reverse, so the target's parts come before the steps already waiting: a link to
      // p/q with y pending goes on as p, q, y.
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        pending.push_back({std::string(*it), true});
      }
      continue;
    }
    if (!S_ISDIR(status.st_mode)) return tl::unexpected(error(std::errc::not_a_directory));

    length += step.name.size() + 1;
    if (length >= PATH_MAX) return tl::unexpected(error(std::errc::filename_too_long));
    UniqueFd next = open_directory(dir.fd.get(), step.name.c_str());
    if (!next) return tl::unexpected(last_error());
    dir.fd = std::move(next);
    dir.path.push_back(std::move(step.name));
  }
  return dir;
}

tl::expected<DestinationDir::PlacedFile, std::error_code> DestinationDir::create_file(
    PlacedDir dir, std::string_view name) {
  std::string current(name);
  bool replaced = false;
  for (int links = 0;; ++links) {
    // O_NOFOLLOW covers only the last component, which is enough as `current` is a single name
    // inside an open directory.
    const int fd = openat(dir.fd.get(), current.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      dir.path.push_back(std::move(current));
      return PlacedFile{UniqueFd(fd), std::move(dir.path)};
    }
    // A read-only file left by an earlier extraction (the archive may ship one) is replaced by a
    // new file; truncating it in place is refused, which would make every later update of the
    // installation fail on it.
    if (errno == EACCES && !replaced && replace_regular_file(dir.fd.get(), current)) {
      replaced = true;
      // Cancels the loop's increment, since this retry followed no link; `replaced` allows it just
      // once.
      --links;
      continue;
    }
    // With O_NOFOLLOW, ELOOP means that `current` is a symbolic link.
    if (errno != ELOOP || links == MAX_LINKS) return tl::unexpected(last_error());
    auto target = read_link(dir.fd.get(), current);
    if (!target) return tl::unexpected(target.error());
    if (target->empty()) return tl::unexpected(error(std::errc::no_such_file_or_directory));
    if (target->front() == '/') return tl::unexpected(ESCAPES);
    std::vector<std::string_view> parts = path_components(*target);
    // Such a target can only name a directory, so there is no file name to create.
    if (parts.empty() || parts.back() == ".." || target->back() == '/') {
      return tl::unexpected(error(std::errc::is_a_directory));
    }
    current = std::string(parts.back());
    std::vector<Step> steps;
    // All but the last part become steps, the first on top: for ../lib/x, ".." is taken, then lib,
    // and x is opened in the next round.
    for (auto it = parts.rbegin() + 1; it != parts.rend(); ++it) {
      steps.push_back({std::string(*it), true});
    }
    auto next = walk(std::move(dir), std::move(steps), Missing::Fail);
    if (!next) return tl::unexpected(next.error());
    dir = std::move(*next);
  }
}

std::error_code DestinationDir::create_symlink(const PlacedDir& dir, std::string_view name,
                                               const std::string& target) {
  // The system would cut the target at a NUL byte, turning it into some other path.
  if (target.find('\0') != std::string::npos) return error(std::errc::invalid_argument);
  // The unlink below may remove a link that a cached directory was reached through, so later
  // lookups have to walk afresh.
  reached_.clear();
  const std::string link(name);
  // Without AT_REMOVEDIR a directory of this name stays, and symlinkat then reports that it
  // exists.
  unlinkat(dir.fd.get(), link.c_str(), 0);  // a failure shows in symlinkat
  if (symlinkat(target.c_str(), dir.fd.get(), link.c_str()) != 0) return last_error();
  return {};
}

}  // namespace launcher::downloader::zip
