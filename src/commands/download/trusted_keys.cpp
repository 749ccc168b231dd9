/*
 * Builds the Trust used for checking manifests from three configuration entries. The keys are read
 * first, the channel and the floor are added to them, and a last check looks at the combination.
 * The first bad value ends the work with an error, so a partly filled Trust is not returned.
 */
#include "commands/download/trusted_keys.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "commands/config/config.hpp"

namespace launcher::commands::download {
namespace {

[[nodiscard]] Result<downloader::TrustedKeys> get_trusted_keys() {
  const auto value = config::get_platform_value("MANIFEST_PUBLIC_KEYS");
  if (!value) return downloader::TrustedKeys{};
  const auto malformed = [] {
    return fail("MANIFEST_PUBLIC_KEYS must be a list of one or more minisign public keys");
  };
  // A missing entry means no keys, but an empty list is refused, so "[]" cannot pass for a
  // deliberate choice of unsigned documents.
  if (!value->is_array() || value->empty()) return malformed();
  std::vector<std::string> keys;
  for (const auto& key : *value) {
    if (!key.is_string()) return malformed();
    keys.push_back(key.get<std::string>());
  }
  auto read = downloader::read_trusted_keys(keys);
  if (!read) return fail("MANIFEST_PUBLIC_KEYS: " + read.error());
  return read;
}

bool is_channel_name(const std::string& name) {
  // all_of is true for an empty string, hence the separate test. "beta-1.2" passes, "beta 1" fails
  // on the space.
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

}  // namespace

Result<downloader::Trust> get_trust() {
  auto keys = get_trusted_keys();
  if (!keys) return fail(keys.error());
  downloader::Trust trust{std::move(*keys)};
  if (const auto channel = config::get_platform_value("MANIFEST_CHANNEL")) {
    if (!channel->is_string() || !is_channel_name(channel->get<std::string>())) {
      return fail("MANIFEST_CHANNEL must be a name of letters, digits, \".\", \"_\" and \"-\"");
    }
    trust.channel = channel->get<std::string>();
  }
  if (const auto floor = config::get_platform_value("MANIFEST_MIN_PUBLISHED")) {
    // The type test must come first: it refuses negative numbers, fractions and strings before get
    // converts anything. The bound then keeps the signed conversion below in range, so
    // 9223372036854775808 is refused.
    if (!floor->is_number_unsigned() || floor->get<std::uint64_t>() > INT64_MAX) {
      return fail("MANIFEST_MIN_PUBLISHED must be a time in seconds since 1970");
    }
    trust.min_published = floor->get<std::int64_t>();
  }
  if (trust.keys.empty() && (!trust.channel.empty() || trust.min_published != 0)) {
    return fail("MANIFEST_CHANNEL and MANIFEST_MIN_PUBLISHED need MANIFEST_PUBLIC_KEYS");
  }
  return trust;
}

}  // namespace launcher::commands::download
