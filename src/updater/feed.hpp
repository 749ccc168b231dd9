#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updater/semver.hpp"

namespace launcher::updater {

// Where a package is and the base64 minisign signature it must carry.
struct PackageRef {
  std::string url;
  std::string signature;
};

// The update feed document served by an update endpoint.
struct Feed {
  SemVer version;
  std::string version_text;  // as written, without leading "v"s
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // With "platforms": one package per platform key; without: the top-level package.
  std::map<std::string, PackageRef, std::less<>> platforms;
  std::optional<PackageRef> package;
};

// Reads a feed document; any rule broken makes the whole document invalid.
[[nodiscard]] Result<Feed> read_feed(std::string_view document);

// True for a timestamp in RFC 3339 form ("2026-03-01T12:00:00Z", "...T12:00:00.5+02:00").
bool is_rfc3339(std::string_view s);

// The package for the first of `keys` the feed offers; without platforms, the top-level one.
[[nodiscard]] Result<PackageRef> pick_package(const Feed& feed, std::span<const std::string> keys);

}  // namespace launcher::updater
