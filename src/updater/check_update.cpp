/*
 * Asks the update endpoints in turn whether a newer version exists. Each address is filled in from
 * the Target, fetched and parsed as a feed. A failed request or an unreadable feed moves on to the
 * next endpoint, but the first usable answer settles the check, whether it offers an update or
 * not. A newer feed must then hold a package for one of the target's platform keys.
 */
#include "updater/check_update.hpp"

#include <fmt/format.h>

#include <utility>

#include "downloader/http/get_text.hpp"

namespace launcher::updater {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value that itself contains the placeholder
  // cannot make this loop forever.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// One endpoint's document, or nothing for a 204; errors send the check to the next endpoint.
[[nodiscard]] Result<std::optional<Feed>> ask_endpoint(const downloader::HttpClient& client,
                                                       const std::string& url) {
  const auto response =
      downloader::get_text(client, url, {{"Accept", "application/json"}},
                           {MAX_FEED_BYTES, "the update feed is larger than 1 MiB"});
  if (!response) {
    const downloader::HttpError& error = response.error();
    // Messages of this kind go out as they are; the others get a prefix.
    if (error.kind == downloader::HttpErrorKind::Handler) return fail(error.message);
    return fail(fmt::format("update endpoint request failed: {}", error.message));
  }
  // Tested before the success check, because 204 is a success too and its empty body would fail as
  // a feed.
  if (response->status == 204) return std::nullopt;
  if (!downloader::is_success(response->status)) {
    return fail("update endpoint did not respond with a successful status code");
  }
  auto feed = read_feed(response->body);
  if (!feed) return fail(feed.error());
  return std::optional<Feed>(std::move(*feed));
}

}  // namespace

std::string endpoint_url(std::string endpoint, const Target& target) {
  const std::pair<std::string_view, const std::string&> values[] = {
      {"current_version", target.current_version},
      {"target", target.os},
      {"arch", target.arch},
      {"bundle_type", target.bundle_type},
  };
  for (const auto& [name, value] : values) {
    // In a format string a doubled brace stands for one, so the name "arch" gives "{{arch}}" here
    // and "%7B%7Barch%7D%7D" below.
    replace_all(endpoint, fmt::format("{{{{{}}}}}", name), value);
    replace_all(endpoint, fmt::format("%7B%7B{}%7D%7D", name), value);
  }
  return endpoint;
}

std::vector<std::string> platform_keys(const Target& target) {
  // pick_package takes the first key it finds, so the one with the bundle type must come first.
  return {fmt::format("{}-{}-{}", target.os, target.arch, target.bundle_type),
          fmt::format("{}-{}", target.os, target.arch)};
}

Result<std::optional<Update>> check_for_update(const downloader::HttpClient& client,
                                               const std::vector<std::string>& endpoints,
                                               const Target& target) {
  const auto current = parse_semver(target.current_version);
  if (!current)
    return fail(
        fmt::format("the running version `{}` is not a semantic version", target.current_version));
  // Stands as the error when the list is empty; otherwise the last endpoint's failure replaces it.
  std::string last_error = "no update endpoint configured";
  for (const auto& endpoint : endpoints) {
    auto answer = ask_endpoint(client, endpoint_url(endpoint, target));
    if (!answer) {
      last_error = std::move(answer.error());
      continue;
    }
    const std::optional<Feed>& found = *answer;
    // An equal or older version counts as no update, just like a 204, and later endpoints are not
    // asked.
    if (!found || compare(found->version, *current) <= 0) return std::optional<Update>();
    const Feed& feed = *found;
    const auto keys = platform_keys(target);
    auto package = pick_package(feed, keys);
    // A newer feed without a fitting package ends the check with an error instead of trying the
    // next endpoint.
    if (!package) return fail(package.error());
    return std::optional<Update>(
        Update{feed.version_text, feed.notes, feed.pub_date, std::move(*package)});
  }
  return fail(std::move(last_error));
}

}  // namespace launcher::updater
