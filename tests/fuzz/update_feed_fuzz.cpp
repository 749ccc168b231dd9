// libFuzzer target over the launcher update feed reader. A feed it accepts must come back the
// same when written out and read again, and a refusal must be one of the reader's own texts.
// The date and version rules are checked against the grammars they come from (RFC 3339 and
// semantic versioning's own expression), on the feed's values and on the raw input.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "updater/feed.hpp"
#include "updater/semver.hpp"

namespace {

using launcher::Json;
using launcher::updater::Feed;
using launcher::updater::is_rfc3339;
using launcher::updater::parse_semver;
using launcher::updater::read_feed;

[[noreturn]] void broken(const std::string& what) {
  // The text goes out before the abort, which libFuzzer treats as a crash and answers by keeping
  // the input.
  std::fprintf(stderr, "update feed reader: %s\n", what.c_str());
  std::abort();
}

// std::regex recurses per character; the values worth checking are short.
constexpr std::size_t ORACLE_LIMIT = 256;

// std::stoi throws on text that is no number or too large. The callers pass only groups of two or
// four digits that the expression has already matched.
int number(const std::string& digits) { return std::stoi(digits); }

// The expression settles the shape, and the code below it settles the ranges that a pattern can't
// express well, such as the length of a month.
bool rfc3339_oracle(const std::string& s) {
  static const std::regex FORM(
      R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-](\d{2}):(\d{2}))$)");
  std::smatch m;
  if (!std::regex_match(s, m, FORM)) return false;
  const int year = number(m[1]);
  const int month = number(m[2]);
  const int day = number(m[3]);
  // Must come before the table lookup: month 0 or 13 would index outside DAYS.
  if (month < 1 || month > 12 || day < 1) return false;
  constexpr std::array<int, 12> DAYS = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years; 1900 is not, being divisible by 100 but not by 400.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // For 2024-02-30 the limit is 28 + 1 = 29, so day 30 is refused.
  if (day > DAYS[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  // Second 60 is let through for leap seconds, in whichever minute it stands.
  if (number(m[4]) > 23 || number(m[5]) > 59 || number(m[6]) > 60) return false;
  // Group 9 is unmatched when the zone is Z, which leaves no offset to check. Groups 9 and 10
  // match together.
  return !m[9].matched || (number(m[9]) <= 23 && number(m[10]) <= 59);
}

bool fits_u64(std::string_view digits) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars reports overflow through ec: 18446744073709551615 fits, one more does not. An empty
  // text also fails, which the loop in semver_oracle has to allow for.
  return ec == std::errc() && end == digits.data() + digits.size();
}

// The expression semantic versioning publishes, plus our limit: numbers must fit 64 bits.
bool semver_oracle(const std::string& s) {
  // Groups 1 to 3 are the numbers, 4 the pre-release without its hyphen, and 5 the build text.
  // Group 5 gets no size check below, so a build made of digits may be of any length.
  static const std::regex FORM(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
      R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  std::smatch m;
  if (!std::regex_match(s, m, FORM)) return false;
  if (!fits_u64(m.str(1)) || !fits_u64(m.str(2)) || !fits_u64(m.str(3))) return false;
  const std::string pre = m.str(4);
  // For "rc.1" the parts are [0,2) and [3,4), then start becomes 5 and the loop ends. The test of
  // m[4].matched matters for a plain "1.0.0": pre is empty there, and a single pass would take the
  // empty part for a number that doesn't fit and refuse the version.
  for (std::size_t start = 0; start <= pre.size() && m[4].matched;) {
    const std::size_t end = std::min(pre.find('.', start), pre.size());
    const std::string_view part(pre.data() + start, end - start);
    // Only parts made wholly of digits are numbers. One such as "1a" is text and has no limit.
    if (part.find_first_not_of("0123456789") == std::string_view::npos && !fits_u64(part)) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

void check_rfc3339(const std::string& s) {
  // The comparison works both ways: accepting a date the grammar refuses is as much a failure as
  // refusing one it allows.
  if (s.size() <= ORACLE_LIMIT && is_rfc3339(s) != rfc3339_oracle(s)) {
    broken("RFC 3339 check disagrees with the grammar on: " + s);
  }
}

void check_semver(const std::string& s) {
  if (s.size() <= ORACLE_LIMIT && parse_semver(s).has_value() != semver_oracle(s)) {
    broken("version check disagrees with the grammar on: " + s);
  }
}

bool is_known_error(const std::string& error) {
  constexpr std::array<std::string_view, 8> EXACT = {
      "the updater response is not a JSON object",
      "the `version` field was not set on the updater response",
      "the `notes` field of the updater response is not text",
      "the `pub_date` field of the updater response is not an RFC 3339 date",
      "the `platforms` field of the updater response is not an object",
      "the `url` field was not set on the updater response",
      "the `signature` field was not set on the updater response",
  };
  for (const auto text : EXACT) {
    if (error == text) return true;
  }
  // These two texts quote a value taken from the feed, so only the words around it can be
  // compared.
  return (error.starts_with("the updater response version `") &&
          error.ends_with("` is not a semantic version")) ||
         (error.starts_with("the platform `") &&
          error.ends_with("` of the updater response is not an object"));
}

// Writes one of the two layouts: url and signature at the top level when there is a single
// package, otherwise a platforms object, even an empty one. Absent optional fields are left out,
// not written as null.
Json written_out(const Feed& feed) {
  Json out = {{"version", feed.version_text}};
  if (feed.notes) out["notes"] = *feed.notes;
  if (feed.pub_date) out["pub_date"] = *feed.pub_date;
  if (feed.package) {
    out["url"] = feed.package->url;
    out["signature"] = feed.package->signature;
  } else {
    out["platforms"] = Json::object();
    for (const auto& [key, package] : feed.platforms) {
      out["platforms"][key] = {{"url", package.url}, {"signature", package.signature}};
    }
  }
  return out;
}

// Compares the version by its text only; the target checks the parsed version against that text
// beforehand.
bool same(const Feed& a, const Feed& b) {
  const auto same_package = [](const auto& x, const auto& y) {
    return x.url == y.url && x.signature == y.signature;
  };
  // Comparing has_value here is what allows the next test to dereference b.package after looking
  // only at a.package.
  if (a.version_text != b.version_text || a.notes != b.notes || a.pub_date != b.pub_date ||
      a.package.has_value() != b.package.has_value() || a.platforms.size() != b.platforms.size()) {
    return false;
  }
  if (a.package && !same_package(*a.package, *b.package)) return false;
  return std::ranges::equal(a.platforms, b.platforms, [&](const auto& x, const auto& y) {
    return x.first == y.first && same_package(x.second, y.second);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The raw input is tried as a date and as a version, so mutations can reach both grammars
  // without first forming valid JSON.
  check_rfc3339(text);
  check_semver(text);

  // With exceptions off, a parse failure gives a discarded value, for which is_object is false.
  // Values are checked here even if read_feed later refuses the document for another reason.
  const auto document = Json::parse(text, nullptr, false);
  if (document.is_object()) {
    if (const auto date = document.find("pub_date"); date != document.end() && date->is_string()) {
      check_rfc3339(date->get<std::string>());
    }
    if (const auto version = document.find("version");
        version != document.end() && version->is_string()) {
      check_semver(version->get<std::string>());
    }
  }

  const auto feed = read_feed(text);
  if (!feed) {
    if (!is_known_error(feed.error())) broken("unexpected error text: " + feed.error());
    return 0;
  }
  if (feed->version_text.starts_with('v')) broken("a leading v stayed on the version");
  const auto version = parse_semver(feed->version_text);
  // Precedence in semantic versioning ignores build metadata, so 1.0.0+a and 1.0.0+b compare
  // equal; build therefore gets its own comparison.
  if (!version || compare(*version, feed->version) != 0 || version->build != feed->version.build) {
    broken("the version read is not the version written");
  }
  if (feed->pub_date && !is_rfc3339(*feed->pub_date)) broken("a date in another form was kept");
  // written_out relies on this: given both, it would write the package and drop the platforms.
  if (feed->package && !feed->platforms.empty()) broken("both a package and platforms");

  const auto again = read_feed(written_out(*feed).dump());
  if (!again) broken("its own output is refused: " + again.error());
  if (!same(*feed, *again)) broken("written out and read again, the feed changed");
  return 0;
}
