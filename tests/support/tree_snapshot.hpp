#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace launcher::testing {

// Everything below `root`, without following links: relative path ("/"-separated) to "dir",
// "file:" and the content, "link:" and the target, or "other". Missing root: empty.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot tree_snapshot(const std::filesystem::path& root);

// The paths at which two snapshots differ, one per line, for failure messages.
std::string snapshot_differences(const TreeSnapshot& expected, const TreeSnapshot& actual);

}  // namespace launcher::testing
