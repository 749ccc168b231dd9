/*
 * Judges paths as text, without asking the file system. Both checks split with path_components and
 * refuse at the first ".." that would take the depth below zero. The components are views into the
 * argument, whose characters must outlive them.
 */
#include "downloader/zip/entry_path.hpp"

namespace launcher::downloader::zip {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (!component.empty() && component != ".") components.push_back(component);
    // Without this stop, npos + 1 would wrap to 0 and the loop would never end.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return components;
}

bool is_directory_name(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

std::optional<std::vector<std::string_view>> safe_components(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> components = path_components(name);
  std::size_t depth = 0;
  for (const std::string_view component : components) {
    if (component != "..") {
      ++depth;
    } else if (depth-- == 0) {
      // The test sees depth before the decrement: "a/../.." goes 1, 0, then ends here.
      return std::nullopt;
    }
  }
  return components;
}

bool link_target_stays_inside(std::string_view target, std::size_t depth) {
  if (target.starts_with('/')) return false;
  bool after_name = false;
  for (const std::string_view component : path_components(target)) {
    if (component != "..") {
      // Never reset, so "../a" passes at depth 1 but "a/.." fails at any depth.
      after_name = true;
    } else if (after_name || depth-- == 0) {
      return false;
    }
  }
  return true;
}

}  // namespace launcher::downloader::zip
