/*
 * Drives the HTTP client against a content server running in the same process, so that one test
 * sees both what the caller receives and what the server was asked. Files are registered with
 * put(), and set_fault() then bends the answer for a path: a status, a redirect, a cut, a stall or
 * a missing length. Most tests go through fetch(), which gathers head, body and error in one
 * value. The error kind tells how far a request came: Request before a usable response, Stream
 * inside the body, Handler when the caller's own callback failed.
 */
#include "downloader/http/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "downloader/http/get_text.hpp"
#include "downloader/http/status_text.hpp"
#include "support/content_server.hpp"

namespace launcher::downloader {
namespace {

using testing::ContentServer;
using testing::Fault;

// The head is either the response head or the error that ended the request. The body keeps
// whatever arrived in both cases, which is how the cut-off test can compare a partial body with a
// failed head.
struct Fetched {
  HttpResult<ResponseHead> head;
  std::string body;
  int heads_seen = 0;
};

// Reads every body, whatever the status.
Fetched fetch(const HttpClient& client, const std::string& url,
              const std::vector<HttpHeader>& headers = {}) {
  // Starts out as an error, so a result that was never filled in cannot pass for a response.
  Fetched out{tl::unexpected(HttpError{HttpErrorKind::Request, "not run"}), {}, 0};
  ResponseHandlers handlers;
  handlers.on_head = [&](const ResponseHead&) -> Result<BodyChoice> {
    ++out.heads_seen;
    return BodyChoice::Read;
  };
  handlers.on_piece = [&](ByteView piece) -> Status {
    // Appends, because one body may come in many pieces, and copies the bytes so that they outlive
    // the callback.
    out.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  };
  out.head = client.get(url, headers, handlers);
  return out;
}

// Throws instead of using ASSERT_*, which only works in functions returning void. The fixture also
// calls this from a member initializer, where an exception is the way to fail the test.
HttpClient make_client(const HttpOptions& options = {}) {
  auto client = HttpClient::create(options);
  if (!client) throw std::runtime_error(client.error());
  return *client;
}

// The letters repeat every 26 bytes, so index 27 holds 'b'. A body that lost or swapped a stretch
// therefore differs from the original, unless the shift is a multiple of 26; a constant fill would
// hide every such error except in the length.
std::string bytes(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + i % 26);
  return out;
}

// GoogleTest builds a new fixture for each test, so the request log and the connection count start
// empty and the client has no connections left from an earlier test.
class HttpClientTest : public ::testing::Test {
 protected:
  ContentServer server;
  HttpClient client = make_client();
  std::string url(const std::string& path) const { return server.base_url() + path; }
};

TEST_F(HttpClientTest, StreamsAFileWithItsDeclaredLengthAndSendsOnlyTheCallersHeaders) {
  const std::string content = bytes(300'000);
  server.put("dir/file.bin", content);

  const Fetched got = fetch(client, url("/dir/file.bin?hash=abc"), {{"Cache-Control", "no-store"}});

  ASSERT_TRUE(got.head) << got.head.error().message;
  EXPECT_EQ(got.head->status, 200);
  // The length is optional in the head; comparing it with a plain number also fails when it is
  // absent.
  EXPECT_EQ(got.head->content_length, content.size());
  EXPECT_EQ(got.body, content);
  EXPECT_EQ(got.heads_seen, 1);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/dir/file.bin?hash=abc");
  EXPECT_EQ(requests[0].header("Cache-Control"), "no-store");
  EXPECT_FALSE(requests[0].header("User-Agent"));
  EXPECT_FALSE(requests[0].header("Cookie"));
  EXPECT_FALSE(requests[0].header("Authorization"));
}

TEST_F(HttpClientTest, ReportsAnErrorStatusAndReadsNoBodyWhenTheCallerSkipsIt) {
  for (const int status : {404, 500, 503}) {
    // No file is registered under this path. Each pass replaces the fault of the one before, so a
    // single path serves all three statuses.
    server.set_fault("/missing", {.status = status});
    bool piece_seen = false;
    ResponseHandlers handlers;
    handlers.on_head = [](const ResponseHead& head) -> Result<BodyChoice> {
      return is_success(head.status) ? BodyChoice::Read : BodyChoice::Skip;
    };
    handlers.on_piece = [&](ByteView) -> Status {
      piece_seen = true;
      return {};
    };
    const auto head = client.get(url("/missing"), {}, handlers);
    // An error status is still a successful exchange: get() answers with the head, and judging the
    // status is left to the caller.
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, status);
    EXPECT_FALSE(piece_seen);
  }
}

TEST_F(HttpClientTest, FollowsRedirectsUpToTenHops) {
  server.put("target.bin", "payload");
  // /hop0 -> /hop1 -> ... -> /hopN -> /target.bin: N + 1 redirects.
  const auto chain = [&](int redirects) {
    // chain(3) gives /hop0 to /hop1 with 302, /hop1 to /hop2 with 301 and /hop2 to /target.bin
    // with 302. The argument is thus the exact number of redirects before the file, and both
    // status codes are exercised.
    for (int i = 0; i < redirects; ++i) {
      const std::string next = i + 1 < redirects ? "/hop" + std::to_string(i + 1) : "/target.bin";
      server.set_fault("/hop" + std::to_string(i),
                       {.status = i % 2 == 0 ? 302 : 301, .location = next});
    }
  };
  chain(10);
  const Fetched ten = fetch(client, url("/hop0"));
  ASSERT_TRUE(ten.head) << ten.head.error().message;
  EXPECT_EQ(ten.head->status, 200);
  EXPECT_EQ(ten.body, "payload");
  EXPECT_EQ(ten.heads_seen, 1);  // redirect responses are not handed over
  EXPECT_EQ(server.targets().back(), "/target.bin");

  server.clear_faults();
  // Now /hop9 leads to /hop10 instead of the file, and /hop10 leads to the file: one redirect too
  // many.
  chain(11);
  const Fetched eleven = fetch(client, url("/hop0"));
  ASSERT_FALSE(eleven.head);
  EXPECT_EQ(eleven.head.error().kind, HttpErrorKind::Request);
  // No head is handed over when the limit is hit, so a caller never mistakes the last redirect for
  // the answer.
  EXPECT_EQ(eleven.heads_seen, 0);
}

TEST_F(HttpClientTest, ABodyCutShortIsAStreamErrorAfterThePiecesThatArrived) {
  const std::string content = bytes(200'000);
  server.put("cut.bin", content);
  // The response starts normally and ends after 70'000 of 200'000 bytes. Because the head has
  // already arrived, the failure counts as Stream and not as Request.
  server.set_fault("/cut.bin", {.cut_after = 70'000});

  const Fetched got = fetch(client, url("/cut.bin"));

  ASSERT_FALSE(got.head);
  EXPECT_EQ(got.head.error().kind, HttpErrorKind::Stream);
  EXPECT_FALSE(got.head.error().message.empty());
  // Pieces are delivered as they come and not taken back on failure, so a caller has to deal with
  // a partial body itself.
  EXPECT_EQ(got.body, content.substr(0, 70'000));
}

TEST_F(HttpClientTest, AFaultLimitedToSomeRequestsGivesWayToTheFile) {
  const std::string content = bytes(100'000);
  server.put("flaky.bin", content);
  // Only the first two requests are cut after 10 bytes; the third gets the whole file.
  server.set_fault("/flaky.bin", {.cut_after = 10, .times = 2});

  EXPECT_FALSE(fetch(client, url("/flaky.bin")).head);
  EXPECT_FALSE(fetch(client, url("/flaky.bin")).head);
  const Fetched third = fetch(client, url("/flaky.bin"));
  ASSERT_TRUE(third.head) << third.head.error().message;
  EXPECT_EQ(third.body, content);
}

TEST_F(HttpClientTest, ABodyWithoutDeclaredLengthArrivesWhole) {
  const std::string content = bytes(150'000);
  server.put("chunked.bin", content);
  // The body goes out in 150 pieces of 1000 bytes with no total announced, so the head has to
  // report the length as unknown and not as zero.
  server.set_fault("/chunked.bin", {.piece_size = 1000, .omit_length = true});

  const Fetched got = fetch(client, url("/chunked.bin"));

  ASSERT_TRUE(got.head) << got.head.error().message;
  EXPECT_EQ(got.head->content_length, std::nullopt);
  EXPECT_EQ(got.body, content);
}

TEST_F(HttpClientTest, ADroppedConnectionOrARefusedOneIsARequestError) {
  server.set_fault("/drop", {.drop = true});
  const Fetched dropped = fetch(client, url("/drop"));
  ASSERT_FALSE(dropped.head);
  EXPECT_EQ(dropped.head.error().kind, HttpErrorKind::Request);

  std::string closed_base;
  {
    // This server exists only to obtain an address where nothing listens any more. The address is
    // copied out before the block ends and the server with it.
    const ContentServer gone;
    closed_base = gone.base_url();
  }
  const Fetched refused = fetch(client, closed_base + "/x");
  ASSERT_FALSE(refused.head);
  EXPECT_EQ(refused.head.error().kind, HttpErrorKind::Request);
  EXPECT_FALSE(refused.head.error().message.empty());
}

TEST_F(HttpClientTest, AStalledServerIsGivenUpOnAfterTheStallTimeout) {
  // Has a client of its own, as the fixture's one keeps the default timeout.
  const HttpClient impatient = make_client({.stall_timeout = std::chrono::seconds(1)});
  server.put("slow.bin", bytes(10'000));
  struct Case {
    Fault fault;
    HttpErrorKind expected;
  };
  // The same silence is reported differently depending on when it begins: before the head it is a
  // Request error, after 4'000 of the 10'000 body bytes a Stream error.
  const std::vector<Case> cases = {
      {{.stall_before_response = true}, HttpErrorKind::Request},
      {{.stall_after = 4'000}, HttpErrorKind::Stream},
  };
  for (const auto& c : cases) {
    server.set_fault("/slow.bin", c.fault);
    const auto started = std::chrono::steady_clock::now();
    const Fetched got = fetch(impatient, url("/slow.bin"));
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got.head);
    EXPECT_EQ(got.head.error().kind, c.expected);
    // The bound is a second of silence; allow for libcurl's once-a-second checks and a busy box.
    EXPECT_LT(waited, std::chrono::seconds(15));
    // Lets go of the request the server is still holding before the next case sets its fault.
    server.release_stalls();
  }
}

TEST_F(HttpClientTest, HandlerErrorsComeBackVerbatimAndEndTheTransfer) {
  server.put("file.bin", bytes(500'000));

  // Only on_piece is set here and only on_head further down; a handler that is left empty does not
  // stop the transfer.
  ResponseHandlers piece_fails;
  int pieces = 0;
  piece_fails.on_piece = [&](ByteView) -> Status {
    ++pieces;
    return fail("Write error: No space left on device");
  };
  const auto by_piece = client.get(url("/file.bin"), {}, piece_fails);
  ASSERT_FALSE(by_piece);
  EXPECT_EQ(by_piece.error().kind, HttpErrorKind::Handler);
  EXPECT_EQ(by_piece.error().message, "Write error: No space left on device");
  // After the first failure no further piece is offered, although most of the file is still to
  // come.
  EXPECT_EQ(pieces, 1);

  ResponseHandlers head_fails;
  head_fails.on_head = [](const ResponseHead&) -> Result<BodyChoice> {
    return fail("Failed to create temp file: Permission denied");
  };
  const auto by_head = client.get(url("/file.bin"), {}, head_fails);
  ASSERT_FALSE(by_head);
  EXPECT_EQ(by_head.error().kind, HttpErrorKind::Handler);
  EXPECT_EQ(by_head.error().message, "Failed to create temp file: Permission denied");
}

TEST_F(HttpClientTest, CopiesOnAnyThreadReuseOneConnection) {
  server.put("a", "1");
  const HttpClient copy = client;  // NOLINT(performance-unnecessary-copy-initialization)
  ASSERT_TRUE(fetch(client, url("/a")).head);
  ASSERT_TRUE(fetch(copy, url("/a")).head);
  // The join makes the three requests follow one another, so the connection is idle and reusable
  // each time. A failed ASSERT_TRUE leaves only the lambda, but is still recorded against the
  // test.
  std::thread([&] { ASSERT_TRUE(fetch(copy, url("/a")).head); }).join();

  EXPECT_EQ(server.requests().size(), 3U);
  EXPECT_EQ(server.connection_count(), 1U);
  for (const auto& request : server.requests())
    EXPECT_EQ(request.connection, server.requests()[0].connection);
}

TEST_F(HttpClientTest, KeepsAtMostTenIdleConnectionsPerHost) {
  server.put("held", "x");
  // Twelve requests at once need twelve connections; afterwards ten stay open for reuse.
  const auto twelve_at_once = [&] {
    // Clears the connection count as well, so each run reports only the connections it opened
    // itself.
    server.clear_log();
    server.set_fault("/held", {.stall_before_response = true});
    std::vector<std::thread> threads;
    threads.reserve(12);
    for (int i = 0; i < 12; ++i) {
      threads.emplace_back([&] { EXPECT_TRUE(fetch(client, url("/held")).head); });
    }
    // All twelve must be held at once before any is released. Otherwise an early one could finish
    // and lend its connection to a later thread, and fewer than twelve would be opened.
    EXPECT_TRUE(server.wait_for_stalls(12));
    server.clear_faults();
    server.release_stalls();
    for (auto& thread : threads) thread.join();
    return server.connection_count();
  };
  EXPECT_EQ(twelve_at_once(), 12U);
  // The first run left ten of its twelve connections open. The second reuses those ten and opens
  // two more, so 2 is the proof of the limit.
  EXPECT_EQ(twelve_at_once(), 2U);
}

TEST_F(HttpClientTest, GetTextReadsTheBodyOfASuccessOnlyUpToItsLimit) {
  // {"a":1} is exactly 7 bytes long, so this first document sits on the limit and must still be
  // accepted.
  const DocumentLimit limit{7, "the document is larger than 7 bytes"};
  server.put("doc.json", R"({"a":1})");
  const auto ok = get_text(client, url("/doc.json"), {}, limit);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, R"({"a":1})");

  // The 4 bytes of "oops" would fit the limit; the body comes back empty because of the status,
  // not the size.
  server.set_fault("/doc.json", {.status = 500, .body = "oops"});
  const auto failed = get_text(client, url("/doc.json"), {}, limit);
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, "");

  // One byte more, declared or not, and the transfer ends.
  server.put("doc.json", R"({"a":12})");
  // With a declared length the excess is known from the head; without one it shows only while the
  // 8 bytes are read. Both must end in the same error. The first pass also replaces the 500 fault
  // set above, so the file is served again.
  for (const bool declared : {true, false}) {
    server.set_fault("/doc.json", {.omit_length = !declared});
    const auto longer = get_text(client, url("/doc.json"), {}, limit);
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().kind, HttpErrorKind::Handler);
    EXPECT_EQ(longer.error().message, limit.too_large);
  }
}

// A code without a registered phrase yields the bare number, with no trailing space.
TEST(StatusText, IsTheCodeAndItsReasonPhrase) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(308), "308 Permanent Redirect");
  EXPECT_EQ(status_text(599), "599");  // no registered phrase
}

}  // namespace
}  // namespace launcher::downloader
