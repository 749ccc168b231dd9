#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "downloader/http/http_client.hpp"
#include "updater/feed.hpp"

namespace launcher::updater {

// A feed is a few hundred bytes; anything near this is not one.
inline constexpr std::size_t MAX_FEED_BYTES = std::size_t{1} << 20;

// The asking launcher, as the placeholders and platform keys name it (this_build() in
// build_target.hpp makes the running program's).
struct Target {
  std::string current_version;  // the running version, e.g. "2.0.1"
  std::string os;               // "linux", "darwin" or "windows"
  std::string arch;             // "x86", "x86_64", "arm" or "aarch64"
  std::string bundle_type;      // the package kind, e.g. "deb"
};

// An offered update and the package picked for this launcher.
struct Update {
  std::string version;  // without leading "v"s
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  PackageRef package;
};

// `endpoint` with "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}"
// replaced, in their plain and percent-encoded forms.
std::string endpoint_url(std::string endpoint, const Target& target);

// The platform keys asked for, most specific first ("linux-x86_64-deb", "linux-x86_64").
std::vector<std::string> platform_keys(const Target& target);

// Asks the endpoints in order. Nothing when no newer version is offered.
[[nodiscard]] Result<std::optional<Update>> check_for_update(
    const downloader::HttpClient& client, const std::vector<std::string>& endpoints,
    const Target& target);

}  // namespace launcher::updater
