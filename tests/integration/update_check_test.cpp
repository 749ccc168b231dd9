/*
 * Runs the updater's feed check against local HTTP servers and verifies what it offers, what it
 * declines and which error it reports. Each test loads a feed or a fault into one or both servers,
 * then calls `check` with an ordered list of endpoints for a fixed installation at version 2.0.1.
 * The result has two levels: the outer one says whether an endpoint gave a usable answer, the
 * inner one whether that answer is an update. The request logs show which endpoints were asked,
 * and so whether the check moved on to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/content_server.hpp"
#include "updater/check_update.hpp"

namespace launcher::updater {
namespace {

using testing::ContentServer;
using testing::Fault;

// Has no leading slash, as `put` is given it; `set_fault` is given the path with one, so the tests
// prepend it.
constexpr const char* FEED_PATH = "velmora/launcher/linux/latest/latest.json";

std::string feed(const std::string& version) {
  // The platform key joins the target and architecture that `check` passes, "linux" and "x86_64".
  return R"({"version": ")" + version + R"(", "notes": "Fixes", "pub_date": "2026-03-01T12:00:00Z",
    "platforms": {"linux-x86_64": {"url": "http://pkg/launcher.deb", "signature": "c2ln"}}})";
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  Result<std::optional<Update>> check(const std::vector<std::string>& endpoints) {
    return check_for_update(*client, endpoints, Target{"2.0.1", "linux", "x86_64", "deb"});
  }
  static std::string endpoint(const ContentServer& s) {
    // With `{{target}}` filled in as "linux", this address leads to FEED_PATH.
    return s.base_url() + "/velmora/launcher/{{target}}/latest/latest.json";
  }

  Result<downloader::HttpClient> client = downloader::HttpClient::create();
  ContentServer server;
  ContentServer second;
};

TEST_F(UpdateCheckTest, OffersANewerVersionAskingWithPlaceholdersFilledIn) {
  server.put(FEED_PATH, feed("v2.1.0"));
  // The architecture placeholder has its braces percent-encoded, and has to be filled in just like
  // the plain ones.
  const auto update =
      check({endpoint(server) + "?v={{current_version}}&a=%7B%7Barch%7D%7D&b={{bundle_type}}"});
  ASSERT_TRUE(update) << update.error();
  ASSERT_TRUE(*update);
  // The feed says "v2.1.0"; the offer drops the leading "v".
  EXPECT_EQ((*update)->version, "2.1.0");
  EXPECT_EQ((*update)->notes, "Fixes");
  EXPECT_EQ((*update)->pub_date, "2026-03-01T12:00:00Z");
  EXPECT_EQ((*update)->package.url, "http://pkg/launcher.deb");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/velmora/launcher/linux/latest/latest.json?v=2.0.1&a=x86_64&b=deb");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST_F(UpdateCheckTest, OffersNothingForTheSameOrAnOlderVersionOrA204) {
  // A pre-release ranks below its release, so 2.0.1-rc.1 is older than the installed 2.0.1.
  for (const char* version : {"2.0.1", "v2.0.1", "2.0.0", "2.0.1-rc.1"}) {
    server.put(FEED_PATH, feed(version));
    const auto update = check({endpoint(server)});
    ASSERT_TRUE(update) << update.error();
    EXPECT_FALSE(*update) << version;
  }
  server.set_fault("/" + std::string(FEED_PATH), Fault{.status = 204});
  // The second server does have a newer version, so going on to it after the 204 would show up as
  // an offer and as a request.
  second.put(FEED_PATH, feed("2.1.0"));
  const auto none = check({endpoint(server), endpoint(second)});
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_TRUE(second.requests().empty()) << "a 204 is an answer, not a failure";
}

TEST_F(UpdateCheckTest, AFailingEndpointPassesTheCheckToTheNext) {
  second.put(FEED_PATH, feed("2.1.0"));
  // In turn: an error status, a body that is not JSON, a document without a signature, and a
  // dropped connection.
  const std::vector<Fault> first_faults = {Fault{.status = 500}, Fault{.body = "<html>oops</html>"},
                                           Fault{.body = R"({"version": "2.1.0", "url": "u"})"},
                                           Fault{.drop = true}};
  for (const auto& fault : first_faults) {
    server.set_fault("/" + std::string(FEED_PATH), fault);
    // Cleared in each round, so that the count of one below belongs to this fault alone.
    second.clear_log();
    const auto update = check({endpoint(server), endpoint(second)});
    ASSERT_TRUE(update) << update.error();
    ASSERT_TRUE(*update);
    EXPECT_EQ((*update)->version, "2.1.0");
    EXPECT_EQ(second.requests().size(), 1U);
  }
}

TEST_F(UpdateCheckTest, FailsWhenNoEndpointGivesAUsableDocument) {
  server.set_fault("/" + std::string(FEED_PATH),
                   Fault{.body = R"({"version": "2.1.0", "signature": "s"})"});
  second.set_fault("/" + std::string(FEED_PATH), Fault{.status = 500});
  const auto update = check({endpoint(server), endpoint(second)});
  ASSERT_FALSE(update);
  // Both endpoints fail, and the error reported is that of the last one asked, the 500. The first
  // one's own error appears only when it is asked alone, below.
  EXPECT_EQ(update.error(), "update endpoint did not respond with a successful status code");

  const auto invalid = check({endpoint(server)});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "the `url` field was not set on the updater response");
}

// A feed padded with notes up to `size` bytes.
std::string feed_of_size(std::size_t size) {
  // This feed has `url` and `signature` at the top level instead of under `platforms`; both
  // layouts are accepted.
  const std::string head =
      R"({"version": "2.1.0", "url": "http://pkg/l.deb", "signature": "s", "notes": ")";
  const std::string tail = R"("})";
  // `size` must be at least the length of head and tail together, or the unsigned subtraction
  // wraps around.
  return head + std::string(size - head.size() - tail.size(), 'n') + tail;
}

TEST_F(UpdateCheckTest, AFeedLargerThanOneMebibyteIsRefusedWithOrWithoutADeclaredLength) {
  const auto path = "/" + std::string(FEED_PATH);
  for (const bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "Content-Length" : "chunked");
    // The limit is inclusive: a feed of exactly MAX_FEED_BYTES passes, one byte more is refused.
    // Without a declared length, the excess can only be noticed while the body arrives.
    server.set_fault(path, Fault{.body = feed_of_size(MAX_FEED_BYTES), .omit_length = !declared});
    const auto fits = check({endpoint(server)});
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_TRUE(*fits);

    server.set_fault(path,
                     Fault{.body = feed_of_size(MAX_FEED_BYTES + 1), .omit_length = !declared});
    second.put(FEED_PATH, feed("2.1.0"));
    const auto too_large = check({endpoint(server)});
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error(), "the update feed is larger than 1 MiB");
    const auto next = check({endpoint(server), endpoint(second)});
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(*next) << "a feed too large counts as a failed endpoint";
  }
}

TEST_F(UpdateCheckTest, AnOfferWithoutThisPlatformFails) {
  // The version is newer, but the only platform listed is Windows. That is an error rather than
  // "no update".
  server.put(
      FEED_PATH,
      R"({"version": "2.1.0", "platforms": {"windows-x86_64": {"url": "u", "signature": "s"}}})");
  const auto update = check({endpoint(server)});
  ASSERT_FALSE(update);
  EXPECT_TRUE(update.error().ends_with("in the response `platforms` object")) << update.error();
}

}  // namespace
}  // namespace launcher::updater
