/*
 * Fetches a manifest over HTTP from a local content server and checks both the parsed result and
 * the requests the server saw. Each test gets its own server that already holds a valid document;
 * a test then sets a fault on the manifest's path, or moves the document, before it fetches.
 * Failures are compared by the start of their message, which separates a failed request, a bad
 * status and a body that does not parse.
 */
#include "downloader/client/fetch_manifest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "commands/download/http_client.hpp"
#include "support/content_server.hpp"

namespace launcher::downloader {
namespace {

using testing::ContentServer;

// Two of the four entries lie under data/hdmap/, one at the root and one deep inside an
// application folder. Both have to be dropped, which leaves two files.
constexpr std::string_view DOCUMENT = R"({
  "version": 12,
  "files": {
    "velm": {"size": 3, "hash": "900150983cd24fb0d6963f7d28e17f72"},
    "data/things.otb": {"size": 0, "hash": "d41d8cd98f00b204e9800998ecf8427e"},
    "data/hdmap/x.bin": {"size": 5, "hash": "aa"},
    "Velm.app/Contents/Resources/data/hdmap/y": {"size": 5, "hash": "bb"}
  },
  "archive": {"name": "client.zip", "size": 1234, "hash": "cc"}
})";

class FetchManifestTest : public ::testing::Test {
 protected:
  FetchManifestTest() { server.put("manifest.json", DOCUMENT); }

  // Asks for the client anew on each call, as the connection count in the last test depends on
  // that. A client that cannot be created comes back as an ordinary error.
  static Result<Manifest> fetch(const std::string& base) {
    auto client = commands::download::get_http_client();
    if (!client) return fail(client.error());
    return fetch_manifest(*client, base);
  }

  ContentServer server;
};

TEST_F(FetchManifestTest, FetchesWithNoStoreAndDropsHdmapEntries) {
  const auto manifest = fetch(server.base_url());
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, 12U);
  EXPECT_EQ(manifest->archive, (ArchiveEntry{"client.zip", 1234, "cc"}));
  ASSERT_EQ(manifest->files.size(), 2U);
  EXPECT_TRUE(manifest->files.contains("velm"));
  EXPECT_TRUE(manifest->files.contains("data/things.otb"));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/manifest.json");
  EXPECT_EQ(requests[0].header("Cache-Control"), "no-store");
}

TEST_F(FetchManifestTest, UsesTheBaseExactlyAsGiven) {
  // The base already ends in a slash, so adding "/manifest.json" gives two; nothing may tidy that
  // up.
  const auto manifest = fetch(server.base_url() + "/");
  // The server may not know "//manifest.json"; what matters is the address asked for.
  (void)manifest;
  ASSERT_EQ(server.targets(), std::vector<std::string>{"//manifest.json"});
}

TEST_F(FetchManifestTest, FollowsARedirectThatEndsInSuccess) {
  server.set_fault("/manifest.json", {.status = 301, .location = "/moved/manifest.json"});
  server.put("moved/manifest.json", DOCUMENT);
  const auto manifest = fetch(server.base_url());
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, 12U);
  // Both requests are logged in order, which shows that the redirect was really followed and not
  // answered from the first address.
  EXPECT_EQ(server.targets(), (std::vector<std::string>{"/manifest.json", "/moved/manifest.json"}));
}

TEST_F(FetchManifestTest, FailsWithTheMessageForEachKindOfFailure) {
  struct Case {
    std::string name;
    testing::Fault fault;
    std::string expected_prefix;
  };
  // The status reported is the one at the end of any redirect. A body cut after 40 bytes counts as
  // a parse failure, not a fetch failure, because the answer itself had arrived with a good
  // status.
  const std::vector<Case> cases = {
      {"status 500",
       {.status = 500},
       "Manifest fetch failed with status: 500 Internal Server Error"},
      {"status 404", {.status = 404}, "Manifest fetch failed with status: 404 Not Found"},
      {"redirect to a 404",
       {.location = "/nowhere.json"},
       "Manifest fetch failed with status: 404 Not Found"},
      {"dropped", {.drop = true}, "Failed to fetch manifest: "},
      {"body cut short", {.cut_after = 40}, "Failed to parse manifest: "},
      {"not json", {.body = "<html>"}, "Failed to parse manifest: parse error"},
      {"no archive",
       {.body = R"({"version":1,"files":{}})"},
       "Failed to parse manifest: manifest: missing key \"archive\""},
  };
  for (const auto& c : cases) {
    server.set_fault("/manifest.json", c.fault);
    const auto manifest = fetch(server.base_url());
    ASSERT_FALSE(manifest) << c.name;
    EXPECT_TRUE(manifest.error().starts_with(c.expected_prefix))
        << c.name << ": " << manifest.error();
  }
}

TEST_F(FetchManifestTest, AnUnreachableServerFailsTheFetch) {
  // Declared outside the block so the address outlives its server, which is destroyed at the
  // closing brace and leaves nothing listening there.
  std::string base;
  {
    const ContentServer gone;
    base = gone.base_url();
  }
  const auto manifest = fetch(base);
  ASSERT_FALSE(manifest);
  EXPECT_TRUE(manifest.error().starts_with("Failed to fetch manifest: ")) << manifest.error();
  // The message must say more than the prefix, so the underlying reason is not lost.
  EXPECT_GT(manifest.error().size(), std::string_view("Failed to fetch manifest: ").size());
}

TEST_F(FetchManifestTest, TheSharedClientIsOneConnectionPool) {
  ASSERT_TRUE(fetch(server.base_url()));
  ASSERT_TRUE(fetch(server.base_url()));
  // A client made per call would open a second connection; one count for two fetches means the
  // first was kept and reused.
  EXPECT_EQ(server.connection_count(), 1U);
}

}  // namespace
}  // namespace launcher::downloader
