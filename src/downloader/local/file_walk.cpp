#include "downloader/local/file_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "base/unique_fd.hpp"

namespace launcher::downloader {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct Entry {
  std::string name;
  bool is_directory;
  ino_t inode;
};

enum class Follow { Yes, No };

// The directories and regular files of one directory, in listing order. The listing is read
// whole and closed before the caller descends, so the walk holds one descriptor at a time and
// files may be removed while it goes on.
std::optional<std::vector<Entry>> list_directory(const std::filesystem::path& dir, Follow follow) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow == Follow::No ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(dir.c_str(), flags));
  if (!fd) return std::nullopt;
  const std::unique_ptr<DIR, DirCloser> stream(::fdopendir(fd.get()));
  if (!stream) return std::nullopt;
  (void)fd.release();  // owned by the stream now

  std::vector<Entry> entries;
  while (const dirent* item = ::readdir(stream.get())) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = item->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(stream.get()), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) type = DT_DIR;
      if (S_ISREG(st.st_mode)) type = DT_REG;
    }
    if (type == DT_DIR || type == DT_REG) {
      entries.push_back({std::string(name), type == DT_DIR, item->d_ino});
    }
  }
  return entries;
}

}  // namespace

bool walk_regular_files(const std::filesystem::path& root,
                        const std::function<void(const std::filesystem::path&)>& visit) {
  return walk_regular_files(root, [&](const std::filesystem::path& path, ino_t) { visit(path); });
}

bool walk_regular_files(const std::filesystem::path& root,
                        const std::function<void(const std::filesystem::path&, ino_t)>& visit) {
  struct Level {
    std::filesystem::path dir;
    std::vector<Entry> entries;
    std::size_t next = 0;
  };
  auto top = list_directory(root, Follow::Yes);
  if (!top) return false;
  std::vector<Level> stack;
  stack.push_back({root, std::move(*top)});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& entry = level.entries[level.next++];
    std::filesystem::path path = level.dir / entry.name;
    if (!entry.is_directory) {
      visit(path, entry.inode);
    } else if (auto listed = list_directory(path, Follow::No)) {
      // `level` is invalid once the stack grows.
      stack.push_back({std::move(path), std::move(*listed)});
    }
  }
  return true;
}

std::string relative_key(const std::filesystem::path& root, const std::filesystem::path& file) {
  const std::string& base = root.native();
  const std::string& full = file.native();
  std::string_view relative;
  std::string fallback;
  // The walk builds every path as root / name, so the prefix is almost always there.
  const bool under_root = !base.empty() && full.size() > base.size() &&
                          full.compare(0, base.size(), base) == 0 &&
                          (base.back() == '/' || full[base.size()] == '/');
  if (under_root) {
    relative = std::string_view(full).substr(base.size());
    if (relative.starts_with('/')) relative.remove_prefix(1);
  } else {
    fallback = file.lexically_relative(root).native();
    relative = fallback;
  }
  std::string key = utf8_lossy(relative);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

bool present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace launcher::downloader
