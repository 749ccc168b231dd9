#pragma once

#include <algorithm>
#include <filesystem>

namespace launcher {

// Whether a relative path taken from outside input names something inside the folder it is
// joined to: not empty, not absolute, no ".." component.
inline bool stays_inside(const std::filesystem::path& relative) {
  if (relative.empty() || relative.is_absolute()) return false;
  return std::ranges::none_of(relative, [](const auto& part) { return part == ".."; });
}

}  // namespace launcher
