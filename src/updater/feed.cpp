/*
 * Turns an update server's JSON answer into a Feed and picks a package from it. A document either
 * lists packages by platform or describes a single one at its top level, and reading fills the
 * matching member of the Feed. Validation is strict: one bad field rejects the whole document,
 * with an error that names the problem. The picking step later relies on that split between the
 * two forms.
 */
#include "updater/feed.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json.hpp"

namespace launcher::updater {
namespace {

constexpr const char* NO_URL = "the `url` field was not set on the updater response";
constexpr const char* NO_SIGNATURE = "the `signature` field was not set on the updater response";

// A value of another type counts as missing, so a numeric `url` is reported as not set.
std::optional<std::string> text_field(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

[[nodiscard]] Result<PackageRef> read_package(const Json& object) {
  auto url = text_field(object, "url");
  if (!url) return fail(NO_URL);
  auto signature = text_field(object, "signature");
  if (!signature) return fail(NO_SIGNATURE);
  return PackageRef{std::move(*url), std::move(*signature)};
}

// Two digits at `at` as a number, or -1.
int two_digits(std::string_view s, std::size_t at) {
  // Reading past the end gives -1 as well, so callers may ask for positions the text may not have.
  if (at + 2 > s.size()) return -1;
  const char a = s[at];
  const char b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

// `month` must be 1 to 12, as it indexes the table. By the century rule 2000 is a leap year and
// 1900 is not.
int days_in_month(int year, int month) {
  constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

}  // namespace

// Checks fixed positions up to the seconds, then an optional fraction, then the offset, which must
// end the text.
bool is_rfc3339(std::string_view s) {
  // full-date "T" partial-time time-offset
  if (s.size() < 20) return false;
  // The shortest valid form, "2024-01-02T03:04:05Z", has 20 characters, so after the length check
  // every index up to 19 is in range.
  const int century = two_digits(s, 0);
  const int year_low = two_digits(s, 2);
  if (century < 0 || year_low < 0 || s[4] != '-' || s[7] != '-') return false;
  const int year = century * 100 + year_low;
  const int month = two_digits(s, 5);
  const int day = two_digits(s, 8);
  // The month is tested first, which keeps days_in_month within its table.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (s[10] != 'T' && s[10] != 't') return false;
  const int hour = two_digits(s, 11);
  const int minute = two_digits(s, 14);
  const int second = two_digits(s, 17);
  // Second 60 is let through because RFC 3339 allows leap seconds.
  if (s[13] != ':' || s[16] != ':' || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (s[at] == '.') {
    const std::size_t digits_start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A dot needs at least one digit after it.
    if (at == digits_start) return false;
  }
  // The fraction may have run to the end of the text, leaving no offset to read.
  if (at == s.size()) return false;
  if (s[at] == 'Z' || s[at] == 'z') return at + 1 == s.size();
  if (s[at] != '+' && s[at] != '-') return false;
  const int off_hour = two_digits(s, at + 1);
  const int off_minute = two_digits(s, at + 4);
  // An offset such as "+02:00" is six characters. The length is compared first, so that s[at + 3]
  // is read only when it exists.
  return at + 6 == s.size() && s[at + 3] == ':' && off_hour >= 0 && off_hour <= 23 &&
         off_minute >= 0 && off_minute <= 59;
}

Result<Feed> read_feed(std::string_view document) {
  // With exceptions turned off, a syntax error gives a discarded value, which is tested next.
  const auto doc = Json::parse(document, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return fail("the updater response is not a JSON object");
  Feed feed;
  const auto version = text_field(doc, "version");
  if (!version) return fail("the `version` field was not set on the updater response");
  const auto first = version->find_first_not_of('v');
  // "v2.0.1" becomes "2.0.1". For a text of nothing but "v"s the position is npos, and substr
  // would throw on it, hence the separate case.
  feed.version_text = first == std::string::npos ? std::string() : version->substr(first);
  auto parsed = parse_semver(feed.version_text);
  if (!parsed)
    return fail(
        fmt::format("the updater response version `{}` is not a semantic version", *version));
  feed.version = std::move(*parsed);

  // A null counts as absent here and for `pub_date`, but a value of the wrong type is an error.
  if (const auto notes = doc.find("notes"); notes != doc.end() && !notes->is_null()) {
    if (!notes->is_string()) return fail("the `notes` field of the updater response is not text");
    feed.notes = notes->get<std::string>();
  }
  if (const auto date = doc.find("pub_date"); date != doc.end() && !date->is_null()) {
    if (!date->is_string() || !is_rfc3339(date->get<std::string>())) {
      return fail("the `pub_date` field of the updater response is not an RFC 3339 date");
    }
    feed.pub_date = date->get<std::string>();
  }

  // When this key is present the top-level `url` and `signature` are not read, and even a null
  // value is an error.
  if (const auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object())
      return fail("the `platforms` field of the updater response is not an object");
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object())
        return fail(fmt::format("the platform `{}` of the updater response is not an object", key));
      auto package = read_package(entry);
      // A faulty entry fails the whole feed, even if it is for a platform nobody asked about.
      if (!package) return fail(package.error());
      feed.platforms.emplace(key, std::move(*package));
    }
  } else {
    auto package = read_package(doc);
    if (!package) return fail(package.error());
    feed.package = std::move(*package);
  }
  return feed;
}

Result<PackageRef> pick_package(const Feed& feed, std::span<const std::string> keys) {
  // A single package is returned whatever the keys are, since it names no platform to compare.
  if (feed.package) return *feed.package;
  // The order of the keys decides, not the order of the feed's entries.
  for (const auto& key : keys) {
    if (const auto found = feed.platforms.find(key); found != feed.platforms.end())
      return found->second;
  }
  return fail(fmt::format("none of the platforms `{}` was found in the response `platforms` object",
                          fmt::join(keys, "`, `")));
}

}  // namespace launcher::updater
