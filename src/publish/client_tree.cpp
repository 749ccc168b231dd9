/*
 * Lists a client folder as sorted archive entries, or fails on the first thing that cannot be
 * published. The walk keeps a stack of folders still to be listed; each item found is described
 * from its own metadata, checked, and, if it is a folder, pushed on the stack. The order of the
 * walk does not matter, because the result is sorted at the end.
 */
#include "publish/client_tree.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/text.hpp"
#include "downloader/local/file_walk.hpp"
#include "downloader/manifest/manifest.hpp"
#include "downloader/zip/entry_path.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;

// Includes the set-user-ID, set-group-ID and sticky bits beside the usual nine.
constexpr std::uint32_t PERMISSION_BITS = 07777;

[[nodiscard]] Result<std::string> read_link(const fs::path& path) {
  std::error_code error;
  const fs::path target = fs::read_symlink(path, error);
  if (error)
    return fail(fmt::format("cannot read the link {}: {}", path.string(), error.message()));
  return target.native();
}

// How deep below the folder an entry sits: the number of folders between them.
std::size_t depth_of(std::string_view name) {
  // For a link named "data/maps/current" this gives 2, and for one directly in the client folder
  // 0. It is used for links, whose names have no trailing "/" to be counted.
  return static_cast<std::size_t>(std::count(name.begin(), name.end(), '/'));
}

[[nodiscard]] Status check_name(const fs::path& path, const std::string& raw_name) {
  if (!is_valid_utf8(raw_name)) {
    return fail(
        fmt::format("{}: the name is not UTF-8, so no manifest key can match it", path.string()));
  }
  if (raw_name.find('\\') != std::string::npos) {
    return fail(fmt::format("{}: the name holds a \"\\\", which the launcher reads as a separator",
                            path.string()));
  }
  return {};
}

// Uses lstat, so a link is described as itself and not as what it points to.
[[nodiscard]] Result<TreeEntry> describe(const fs::path& src, const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return fail(fmt::format("cannot look at {}: {}", path.string(), std::strerror(errno)));
  }
  // Checking the last component is enough: the folders above it went through here before they were
  // listed. The name of `src` itself is not checked.
  if (auto ok = check_name(path, path.filename().native()); !ok) return fail(ok.error());
  TreeEntry entry;
  entry.path = path;
  entry.name = downloader::relative_key(src, path);
  entry.mode = static_cast<std::uint32_t>(st.st_mode);
  if (S_ISREG(st.st_mode)) {
    entry.kind = TreeEntryKind::File;
    entry.mode = S_IFREG | (entry.mode & PERMISSION_BITS);
    entry.size = static_cast<std::uint64_t>(st.st_size);
  } else if (S_ISDIR(st.st_mode)) {
    entry.kind = TreeEntryKind::Directory;
    entry.mode = S_IFDIR | (entry.mode & PERMISSION_BITS);
    // The slash takes part in the sorting: "data/" comes before "data/a", but "data-old/" comes
    // before both, since "-" is a smaller byte than "/".
    entry.name += '/';
  } else if (S_ISLNK(st.st_mode)) {
    entry.kind = TreeEntryKind::Symlink;
    // A fixed mode, so the entry does not depend on the permissions a system reports for links.
    entry.mode = S_IFLNK | 0777;
    auto target = read_link(path);
    if (!target) return fail(target.error());
    if (!is_valid_utf8(*target)) {
      return fail(fmt::format("{}: the link target is not UTF-8", path.string()));
    }
    if (!downloader::zip::link_target_stays_inside(*target, depth_of(entry.name))) {
      return fail(fmt::format("{}: the link points to {}, outside the client folder", path.string(),
                              quote_escaped(*target)));
    }
    entry.link_target = std::move(*target);
  } else {
    return fail(fmt::format("{}: not a file, folder or symbolic link", path.string()));
  }
  return entry;
}

}  // namespace

Result<std::vector<TreeEntry>> collect_client_tree(const fs::path& src) {
  std::error_code error;
  // This follows links, so `src` itself may be a link to a folder, unlike the links found below
  // it.
  if (!fs::is_directory(src, error)) return fail(fmt::format("{} is not a folder", src.string()));

  std::vector<TreeEntry> entries;
  std::vector<fs::path> pending = {src};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator it(dir, error);
    // A failed open or step sets `error` and ends the loop, and the check after it reports the
    // failure. Without that check a folder listed in part would pass for complete.
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
      auto entry = describe(src, it->path());
      if (!entry) return fail(entry.error());
      // Skipped before the push below, so a folder that matches is not entered either. The item
      // has been described by now, so a bad name fails even here.
      if (downloader::is_hdmap_path(entry->name)) continue;
      if (entry->kind == TreeEntryKind::Directory) pending.push_back(entry->path);
      entries.push_back(std::move(*entry));
    }
    if (error) return fail(fmt::format("cannot list {}: {}", dir.string(), error.message()));
  }
  std::sort(entries.begin(), entries.end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace launcher::publish
