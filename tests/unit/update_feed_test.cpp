/*
 * Checks the updater's path from a feed document to a package choice: versions are parsed and
 * ordered, a JSON feed is read or refused with an exact message, and a target's platform keys
 * select a package. The same target also fills the placeholders of endpoint URLs. Everything runs
 * on literal input; only the build-target test consults the running system, through uname.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>
#include <vector>

#include "updater/build_target.hpp"
#include "updater/check_update.hpp"
#include "updater/feed.hpp"
#include "updater/semver.hpp"

namespace launcher::updater {
namespace {

struct OrderCase {
  const char* lower;
  const char* higher;
};

class SemVerOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SemVerOrder, LowerSortsBeforeHigher) {
  const auto lower = parse_semver(GetParam().lower);
  const auto higher = parse_semver(GetParam().higher);
  // Stops here if either text fails to parse, since the lines below dereference both results.
  ASSERT_TRUE(lower && higher);
  EXPECT_TRUE(compare(*lower, *higher) < 0);
  // The reversed comparison catches an ordering that answers "less" whichever way round the pair
  // is given.
  EXPECT_TRUE(compare(*higher, *lower) > 0);
}

// Numeric parts compare as numbers: 2.9.9 is below 10.0.0 and beta.2 below beta.11, though as text
// both pairs would sort the other way. A pre-release sorts below its release, a numeric identifier
// below an alphabetic one (alpha.1 before alpha.beta), and a shorter identifier list below a
// longer one with the same start (alpha before alpha.1).
INSTANTIATE_TEST_SUITE_P(
    Precedence, SemVerOrder,
    ::testing::Values(OrderCase{"2.0.1", "2.0.2"}, OrderCase{"2.0.1", "2.1.0"},
                      OrderCase{"2.9.9", "10.0.0"}, OrderCase{"2.0.1", "2.0.10"},
                      OrderCase{"2.1.0-alpha", "2.1.0"}, OrderCase{"2.1.0-alpha", "2.1.0-alpha.1"},
                      OrderCase{"2.1.0-alpha.1", "2.1.0-alpha.beta"},
                      OrderCase{"2.1.0-alpha.beta", "2.1.0-beta"},
                      OrderCase{"2.1.0-beta.2", "2.1.0-beta.11"}, OrderCase{"2.1.0-rc.1", "2.1.0"},
                      OrderCase{"2.0.1", "2.1.0-rc.1"}),
    [](const ::testing::TestParamInfo<OrderCase>& p) { return "case" + std::to_string(p.index); });

TEST(SemVer, BuildMetadataDoesNotOrderAndMalformedFormsAreRefused) {
  EXPECT_TRUE(compare(*parse_semver("2.0.1+build.5"), *parse_semver("2.0.1")) == 0);
  EXPECT_TRUE(compare(*parse_semver("2.1.0-rc.1"), *parse_semver("2.1.0-rc.1")) == 0);
  // Exactly three numbers are required, without leading zeros, and the ban on leading zeros
  // extends to numeric pre-release identifiers such as "01". A trailing "-" or "+" with nothing
  // after it, an empty identifier between dots, and a leading space are refused too.
  for (const char* bad : {"", "2", "2.0", "2.0.1.4", "02.0.1", "2.0.x", "2.0.1-", "2.0.1-a..b",
                          "2.0.1-01", "2.0.1+", " 2.0.1", "-1.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

struct FeedCase {
  // Becomes part of the generated test name, so it must be unique in the list and limited to
  // letters, digits and underscores.
  const char* name;
  const char* document;
  const char* error;  // null: the document is valid
};

class FeedRules : public ::testing::TestWithParam<FeedCase> {};

TEST_P(FeedRules, ReadsOrRefusesTheWholeDocument) {
  const auto feed = read_feed(GetParam().document);
  if (GetParam().error == nullptr) {
    // The streamed message is evaluated only when the expectation fails, so error() is read only
    // when there is no feed.
    EXPECT_TRUE(feed) << feed.error();
  } else {
    ASSERT_FALSE(feed);
    EXPECT_EQ(feed.error(), GetParam().error);
  }
}

// Null notes and dates pass like absent ones, and a url as bare as "u" is accepted, so its form
// isn't checked at this stage. One platform entry lacking its signature refuses the document.
// Dates need a zone and must exist: 2026 is not a leap year, so February 29 fails. An array and
// non-JSON text give the same message.
INSTANTIATE_TEST_SUITE_P(
    Documents, FeedRules,
    ::testing::Values(
        FeedCase{"top_level_package",
                 R"({"version": "2.1.0", "url": "http://x/p.deb", "signature": "c2ln"})", nullptr},
        FeedCase{"platforms",
                 R"({"version": "v2.1.0", "notes": "n", "pub_date": "2026-03-01T12:00:00Z",
                 "platforms": {"linux-x86_64": {"url": "http://x/p.deb", "signature": "c2ln"}}})",
                 nullptr},
        FeedCase{"offset_and_fraction",
                 R"({"version": "2.1.0", "pub_date": "2026-03-01T12:00:00.125+02:00",
                 "url": "u", "signature": "s"})",
                 nullptr},
        FeedCase{"null_notes_and_date", R"({"version": "2.1.0", "notes": null, "pub_date": null,
                 "url": "u", "signature": "s"})",
                 nullptr},
        FeedCase{"missing_url", R"({"version": "2.1.0", "signature": "s"})",
                 "the `url` field was not set on the updater response"},
        FeedCase{"missing_signature", R"({"version": "2.1.0", "url": "u"})",
                 "the `signature` field was not set on the updater response"},
        FeedCase{"platform_without_signature",
                 R"({"version": "2.1.0", "platforms": {"linux-x86_64": {"url": "u"}}})",
                 "the `signature` field was not set on the updater response"},
        FeedCase{"missing_version", R"({"url": "u", "signature": "s"})",
                 "the `version` field was not set on the updater response"},
        FeedCase{"version_not_semver", R"({"version": "2.1", "url": "u", "signature": "s"})",
                 "the updater response version `2.1` is not a semantic version"},
        FeedCase{
            "date_without_zone",
            R"({"version": "2.1.0", "pub_date": "2026-03-01T12:00:00", "url": "u", "signature": "s"})",
            "the `pub_date` field of the updater response is not an RFC 3339 date"},
        FeedCase{
            "date_impossible_day",
            R"({"version": "2.1.0", "pub_date": "2026-02-29T12:00:00Z", "url": "u", "signature": "s"})",
            "the `pub_date` field of the updater response is not an RFC 3339 date"},
        FeedCase{
            "date_in_other_form",
            R"({"version": "2.1.0", "pub_date": "Sun, 01 Mar 2026 12:00:00 GMT", "url": "u", "signature": "s"})",
            "the `pub_date` field of the updater response is not an RFC 3339 date"},
        FeedCase{"not_an_object", R"(["2.1.0"])", "the updater response is not a JSON object"},
        FeedCase{"not_json", "<html>", "the updater response is not a JSON object"}),
    [](const ::testing::TestParamInfo<FeedCase>& p) { return std::string(p.param.name); });

TEST(Feed, LeadingVsAreDroppedFromTheVersion) {
  const auto feed = read_feed(R"({"version": "vv2.1.0", "url": "u", "signature": "s"})");
  ASSERT_TRUE(feed) << feed.error();
  EXPECT_EQ(feed->version_text, "2.1.0");
}

TEST(Feed, PicksTheThreePartKeyThenTheTwoPartKey) {
  const Target target{"2.0.1", "linux", "x86_64", "deb"};
  // The order of the keys is the order of preference: the one naming the package kind comes first,
  // the general one is the fallback.
  const auto keys = platform_keys(target);
  EXPECT_EQ(keys, (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));

  // The two-part entry comes first in the document, so taking the first match in document order
  // would wrongly give "two".
  const auto both = read_feed(R"({"version": "2.1.0", "platforms": {
      "linux-x86_64": {"url": "two", "signature": "s2"},
      "linux-x86_64-deb": {"url": "three", "signature": "s3"}}})");
  ASSERT_TRUE(both);
  EXPECT_EQ(pick_package(*both, keys)->url, "three");

  const auto two = read_feed(R"({"version": "2.1.0", "platforms": {
      "linux-x86_64": {"url": "two", "signature": "s2"}}})");
  ASSERT_TRUE(two);
  EXPECT_EQ(pick_package(*two, keys)->url, "two");

  // The feed itself reads successfully although it has nothing for this target; the failure comes
  // only from the pick, whose message lists the keys tried in order.
  const auto other = read_feed(R"({"version": "2.1.0", "platforms": {
      "windows-x86_64": {"url": "w", "signature": "s"}}})");
  ASSERT_TRUE(other);
  const auto missing = pick_package(*other, keys);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "none of the platforms `linux-x86_64-deb`, `linux-x86_64` was found in the response "
            "`platforms` object");
}

// The machine the tests run on is the one the build targets; uname names its processor in the
// kernel's words, which the platform keys spell in their own.
std::string machine_arch() {
  utsname name{};
  if (::uname(&name) != 0) return {};
  std::string machine = name.machine;
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
    return "x86";
  // Must come before the prefix test below, which would turn "arm64" into "arm". Names such as
  // "armv7l" are meant for that test, while "x86_64" and "aarch64" fall through unchanged.
  if (machine == "arm64") return "aarch64";
  if (machine.starts_with("arm")) return "arm";
  return machine;
}

TEST(BuildTarget, TheSystemAndProcessorOfTheBuildAndThePackageKindGiven) {
  // Only the version and package kind are passed in; system and processor must come from the build
  // itself, which is why the expected processor is worked out separately through uname.
  const Target target = this_build("2.0.1", "rpm");
  EXPECT_EQ(platform_keys(target), (std::vector<std::string>{"linux-" + machine_arch() + "-rpm",
                                                             "linux-" + machine_arch()}));
  EXPECT_EQ(
      endpoint_url("http://h/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}", target),
      "http://h/linux/" + machine_arch() + "/rpm/2.0.1");
}

TEST(Endpoint, ReplacesPlainAndPercentEncodedPlaceholders) {
  const Target target{"2.0.1", "linux", "x86_64", "deb"};
  EXPECT_EQ(endpoint_url("http://h/velmora/launcher/{{target}}/latest/latest.json", target),
            "http://h/velmora/launcher/linux/latest/latest.json");
  // %7B and %7D are the encoded braces, so `%7B%7Barch%7D%7D` must be replaced just like
  // `{{arch}}`. Placeholders are filled in the query as well as the path, and a name that occurs
  // twice is replaced both times.
  EXPECT_EQ(
      endpoint_url("http://h/%7B%7Btarget%7D%7D/{{arch}}/%7B%7Barch%7D%7D?v={{current_version}}"
                   "&w=%7B%7Bcurrent_version%7D%7D&b={{bundle_type}}&c=%7B%7Bbundle_type%7D%7D",
                   target),
      "http://h/linux/x86_64/x86_64?v=2.0.1&w=2.0.1&b=deb&c=deb");
}

}  // namespace
}  // namespace launcher::updater
