/*
 * Turns a folder tree into a sorted map of strings, so that two trees can be compared as values
 * and their differences listed. The kind of an entry is part of its value, so a file replaced by a
 * link or a folder shows up as a change under the same path.
 */
#include "support/tree_snapshot.hpp"

#include "support/temp_dir.hpp"

namespace launcher::testing {

TreeSnapshot tree_snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  TreeSnapshot snapshot;
  std::error_code ec;
  // symlink_status does not follow a link, so a root that is itself a link gives an empty
  // snapshot, just as a missing one does.
  if (!fs::is_directory(fs::symlink_status(root, ec))) return snapshot;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = it->path().lexically_relative(root).generic_string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      snapshot[relative] = "link:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      snapshot[relative] = "dir";
    } else if (fs::is_regular_file(status)) {
      snapshot[relative] = "file:" + read_file(it->path());
    } else {
      snapshot[relative] = "other";
    }
  }
  return snapshot;
}

std::string snapshot_differences(const TreeSnapshot& expected, const TreeSnapshot& actual) {
  std::string out;
  const auto shorten = [](const std::string& value) {
    return value.size() > 60 ? value.substr(0, 60) + "..." : value;
  };
  for (const auto& [path, value] : expected) {
    const auto found = actual.find(path);
    if (found == actual.end()) {
      out += "missing " + path + "\n";
    } else if (found->second != value) {
      out += "differs " + path + ": expected " + shorten(value) + ", got " +
             shorten(found->second) + "\n";
    }
  }
  // Paths present in both maps were compared above; this pass adds those that expected lacks.
  for (const auto& [path, value] : actual) {
    if (!expected.contains(path)) out += "extra " + path + ": " + shorten(value) + "\n";
  }
  return out;
}

}  // namespace launcher::testing
