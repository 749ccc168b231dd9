#pragma once

#include <filesystem>

namespace launcher::publish {

// Whether `inner` is `outer` or lies below it, component by component. Both should be
// canonical: no "..", no links, no trailing separator.
inline bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto a = inner.begin();
  for (auto b = outer.begin(); b != outer.end(); ++a, ++b) {
    if (a == inner.end() || *a != *b) return false;
  }
  return true;
}

}  // namespace launcher::publish
