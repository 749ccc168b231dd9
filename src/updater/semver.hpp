#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::updater {

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release after "-" and build metadata
// after "+" (kept for display, ignored by the order).
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;
};

// Nothing when `text` is not in semantic-version form.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence order: a pre-release sorts before its release; pre-release identifiers compare
// numerically when both are numbers, numbers before words, and a shorter list first.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace launcher::updater
