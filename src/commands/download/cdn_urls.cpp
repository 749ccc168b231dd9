/*
 * Looks up content addresses in the platform configuration: a missing required address becomes an
 * error, a missing optional one an empty result.
 */
#include "commands/download/cdn_urls.hpp"

#include "commands/config/config.hpp"

namespace launcher::commands::download {
namespace {

std::optional<std::string> string_setting(std::string_view key) {
  const auto value = config::get_platform_value(key);
  // A value of another JSON type counts as absent, so both lookups need only one test.
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

Result<std::string> get_cdn_url() {
  auto url = string_setting("S3_CDN_URL");
  if (!url) return fail("S3_CDN_URL not configured for this platform");
  return std::move(*url);
}

std::optional<std::string> get_hdmap_cdn_url() { return string_setting("HDMAP_CDN_URL"); }

}  // namespace launcher::commands::download
