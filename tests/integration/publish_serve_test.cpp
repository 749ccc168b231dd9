// velmora-publish serve: the four requests the launcher makes, answered from a published folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "publish/byte_ranges.hpp"
#include "publish/static_server.hpp"
#include "support/child_process.hpp"
#include "support/sample_content.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A request's "no-store" wins whatever the flag says. Otherwise the flag decides: true allows
// keeping the answer for 31,536,000 seconds, which is 365 days, and false gives "no-cache". Other
// request values, such as "max-age=0", are not echoed back.
TEST(CacheControl, WhatOthersMayKeep) {
  EXPECT_EQ(publish::cache_control_for("no-store", false), "no-store");
  EXPECT_EQ(publish::cache_control_for("no-store", true), "no-store");
  EXPECT_EQ(publish::cache_control_for("", true), "public, max-age=31536000, immutable");
  EXPECT_EQ(publish::cache_control_for("", false), "no-cache");
  EXPECT_EQ(publish::cache_control_for("max-age=0", false), "no-cache");
}

// Runs a real server on a thread of its own for each test. Members are initialised in declaration
// order, so root_ must stay ahead of outside_ and server_, which are both built from its path, and
// big_ must exist before the constructor body writes it.
class StaticServerTest : public ::testing::Test {
 protected:
  StaticServerTest() : server_(root_.path()) {
    write_file(root_ / "client/manifest.json", "{}");
    write_file(root_ / "client/client-1.zip", big_);
    write_file(outside_, "secret");
    // Two links with opposite fates: this one leads out of the served folder and must not be
    // served, while the relative one below resolves inside it and must be.
    fs::create_symlink(outside_, root_ / "leak");
    fs::create_symlink("client/manifest.json", root_ / "alias.json");
    // Port 0 asks the system for a free port, and bind returns the one it got. Binding before the
    // thread starts means port_ is set before a test builds a client.
    port_ = server_.bind(0).value();
    thread_ = std::thread([this] { server_.run(); });
  }
  ~StaticServerTest() override {
    // The order matters: run() occupies the thread until stop() ends it, so joining first would
    // hang. Destroying a std::thread that is still joinable would terminate the program.
    server_.stop();
    thread_.join();
    // This file lies beside root_ and not in it, so it has to be removed by hand.
    fs::remove(outside_);
  }

  httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }

  TempDir root_;
  // Beside the served folder, where only a link could lead.
  const fs::path outside_ =
      root_.path().parent_path() / (root_.path().filename().string() + "-outside");
  // The range tests count on this length of 3,000,000 bytes. For example, "bytes=2999990-" means
  // exactly the last ten.
  const std::string big_ = testing::sample_content(3'000'000, 3);
  publish::StaticServer server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(StaticServerTest, ServesFilesWithTheirLengthAndIgnoresTheQuery) {
  auto http = client();
  // The request carries no-store and has no query, so the answer repeats no-store. The archive
  // request below has a hash query and gets the long-lived value instead.
  const auto manifest = http.Get("/client/manifest.json", {{"Cache-Control", "no-store"}});
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->body, "{}");
  EXPECT_EQ(manifest->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(manifest->get_header_value("Cache-Control"), "no-store");
  // The launcher's page may read what it fetches (the news feed), no other web origin.
  EXPECT_EQ(manifest->get_header_value("Access-Control-Allow-Origin"), "velmora://localhost");

  const auto archive = http.Get("/client/client-1.zip?hash=0123");
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->status, 200);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both three-megabyte strings on a
  // failure.
  EXPECT_TRUE(archive->body == big_);
  EXPECT_EQ(archive->get_header_value("Content-Length"), std::to_string(big_.size()));
  EXPECT_EQ(archive->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");

  // HEAD must announce the length a GET would send while sending no body.
  const auto head = http.Head("/client/client-1.zip");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(big_.size()));
  EXPECT_TRUE(head->body.empty());

  const auto alias = http.Get("/alias.json");  // a link that stays inside is followed
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->body, "{}");
}

TEST(RangeHeader, ReadAsAStaticHostReadsIt) {
  using publish::ByteRange;
  using Kind = publish::RangeRequest::Kind;
  struct Case {
    const char* header;
    // Ranges means at least one range can be met, Unsatisfiable that the header is well formed but
    // none can, and Whole that the header is ignored and the full file is sent.
    Kind kind;
    // First and last positions, both inclusive. The list stays empty for the other two kinds.
    std::vector<ByteRange> ranges;
  };
  // The expected values assume a length of 1000, so valid positions run from 0 to 999. "bytes=-10"
  // asks for the last ten bytes and starts at 1000 - 10 = 990, while "bytes=-5000" asks for more
  // than there is and starts at 0.
  const std::vector<Case> cases = {
      {"bytes=0-99", Kind::Ranges, {{0, 99}}},
      {"bytes=990-2000", Kind::Ranges, {{990, 999}}},  // clamped to the end
      {"bytes=990-", Kind::Ranges, {{990, 999}}},
      {"bytes=-10", Kind::Ranges, {{990, 999}}},
      {"bytes=-5000", Kind::Ranges, {{0, 999}}},
      {"Bytes= 0-0 , 5-9,,", Kind::Ranges, {{0, 0}, {5, 9}}},
      {"bytes=500-600,0-1", Kind::Ranges, {{500, 600}, {0, 1}}},  // in the order asked
      {"bytes=1000-1001,5-5", Kind::Ranges, {{5, 5}}},            // the satisfiable ones
      {"bytes=1000-", Kind::Unsatisfiable, {}},
      {"bytes=-0", Kind::Unsatisfiable, {}},
      {"bytes=5-4", Kind::Whole, {}},  // malformed: the header is ignored
      {"bytes=a-b", Kind::Whole, {}},
      {"bytes=1-2-3", Kind::Whole, {}},
      {"bytes=", Kind::Whole, {}},
      {"items=0-1", Kind::Whole, {}},
      {"bytes=99999999999999999999-", Kind::Whole, {}},
      {"", Kind::Whole, {}},
  };
  for (const Case& c : cases) {
    const auto parsed = publish::parse_range_header(c.header, 1000);
    EXPECT_EQ(parsed.kind, c.kind) << c.header;
    EXPECT_EQ(parsed.ranges, c.ranges) << c.header;
  }
  // An empty file has no last byte to give, so even a suffix range cannot be met.
  EXPECT_EQ(publish::parse_range_header("bytes=-1", 0).kind, Kind::Unsatisfiable);
}

// Ranges as the launcher's partial and resumed fetches ask for them.
TEST_F(StaticServerTest, AnswersRangesWithTheirValidators) {
  auto http = client();
  const std::string total = std::to_string(big_.size());
  const auto whole = http.Get("/client/client-1.zip");
  ASSERT_TRUE(whole);
  // Both validators are kept from the full answer, to be sent back as If-Range values further
  // down.
  const std::string etag = whole->get_header_value("ETag");
  const std::string last_modified = whole->get_header_value("Last-Modified");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
  // Requires at least one character between the quotes. A leading quote also rules out a weak tag,
  // which would begin with W/.
  EXPECT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;
  EXPECT_TRUE(last_modified.ends_with(" GMT")) << last_modified;

  // Both ends are inclusive, so 1000-1999 is 1999 - 1000 + 1 = 1000 bytes. The query is there to
  // show that it does not get in the way of a range.
  const auto one = http.Get("/client/client-1.zip?hash=x", {{"Range", "bytes=1000-1999"}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, 206);
  EXPECT_TRUE(one->body == big_.substr(1000, 1000));
  EXPECT_EQ(one->get_header_value("Content-Range"), "bytes 1000-1999/" + total);
  EXPECT_EQ(one->get_header_value("Content-Length"), "1000");
  EXPECT_EQ(one->get_header_value("ETag"), etag);

  const auto tail = http.Get("/client/client-1.zip", {{"Range", "bytes=-100"}});
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  EXPECT_TRUE(tail->body == big_.substr(big_.size() - 100));

  const auto beyond = http.Get("/client/client-1.zip", {{"Range", "bytes=" + total + "-"}});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
  EXPECT_EQ(beyond->get_header_value("Content-Range"), "bytes */" + total);

  // A validator that still names the file keeps the range; any other gives the whole file.
  const std::vector<std::pair<std::string, int>> if_ranges = {
      {etag, 206},
      {last_modified, 206},
      {"\"other\"", 200},
      {"W/" + etag, 200},
      {"Mon, 01 Jan 2001 00:00:00 GMT", 200}};
  // If-Range needs a strong match, so the same tag with W/ in front does not count and brings the
  // whole file, just as an unknown tag or a different date does.
  for (const auto& [if_range, status] : if_ranges) {
    const auto answer =
        http.Get("/client/client-1.zip", {{"Range", "bytes=10-19"}, {"If-Range", if_range}});
    ASSERT_TRUE(answer) << if_range;
    EXPECT_EQ(answer->status, status) << if_range;
    // The size confirms the status: 10-19 is ten bytes, and a refused validator must bring the
    // full file.
    EXPECT_EQ(answer->body.size(), status == 206 ? 10U : big_.size()) << if_range;
  }

  // With a range, HEAD describes the partial answer: 206 and a length of 10, not the length of the
  // file.
  const auto head = http.Head("/client/client-1.zip", {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 206);
  EXPECT_EQ(head->get_header_value("Content-Length"), "10");
  EXPECT_EQ(head->get_header_value("Content-Range"), "bytes 0-9/" + total);
  EXPECT_TRUE(head->body.empty());

  // Rewriting the file changes its tag, so a resumed transfer starts over.
  write_file(root_ / "client/client-1.zip", big_ + "more");
  // Appending "more" leaves bytes 10-19 as they were, so only the status and the new tag can show
  // that the old validator was refused. Without that refusal a client could join pieces of two
  // different files.
  const auto changed =
      http.Get("/client/client-1.zip", {{"Range", "bytes=10-19"}, {"If-Range", etag}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_NE(changed->get_header_value("ETag"), etag);
}

// Several ranges in one answer, read back part by part as a client parses them.
TEST_F(StaticServerTest, AnswersSeveralRangesAsMultipartByteranges) {
  auto http = client();
  // Four ranges are asked for and three come back: the open one at 2999990 gives the last ten
  // bytes, and the one starting at 99999999 lies past the end and is dropped. The order is not
  // ascending, so sorted or merged parts would fail the checks below.
  const auto answer = http.Get("/client/client-1.zip",
                               {{"Range", "bytes=2999990-, 0-4,1000000-1300000,99999999-"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 206);
  const std::string type = answer->get_header_value("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // In the body each delimiter is the boundary from the header with two dashes in front.
  const std::string boundary = "--" + type.substr(prefix.size());
  // The length counts the delimiters and part headers as well as the file bytes.
  EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(answer->body.size()));

  const std::string& body = answer->body;
  const std::string total = "/" + std::to_string(big_.size());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"bytes 2999990-2999999" + total, big_.substr(2999990)},
      {"bytes 0-4" + total, big_.substr(0, 5)},
      {"bytes 1000000-1300000" + total, big_.substr(1000000, 300001)}};
  // Position in the body, moved past each part in turn. Since searches begin here, the parts must
  // appear in the order of the expected list.
  std::size_t at = 0;
  for (const auto& [range, bytes] : expected) {
    at = body.find(boundary, at);
    ASSERT_NE(at, std::string::npos) << range;
    // A blank line ends the part's headers. The four characters of "\r\n\r\n" are then skipped to
    // reach the data.
    const std::size_t head_end = body.find("\r\n\r\n", at);
    ASSERT_NE(head_end, std::string::npos);
    const std::string head = body.substr(at, head_end - at);
    // Each part carries the type of the file itself, because the answer's own Content-Type is
    // taken up by the multipart wrapper.
    EXPECT_NE(head.find("Content-Type: application/zip\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Range: " + range), std::string::npos) << head;
    EXPECT_TRUE(body.compare(head_end + 4, bytes.size(), bytes) == 0) << range;
    // Steps over the data by its expected length instead of searching through it, so the content
    // cannot be mistaken for a delimiter. A part that is too long or too short then fails the
    // line-break check.
    at = head_end + 4 + bytes.size();
    EXPECT_EQ(body.substr(at, 2), "\r\n");
  }
  // The closing delimiter has two more dashes at its end, and nothing may follow its line break.
  EXPECT_EQ(body.substr(at), "\r\n" + boundary + "--\r\n");
}

// The fixture's server still holds port_ while the second one tries to bind it. The failure must
// come back as an error value with a message that names the address.
TEST_F(StaticServerTest, APortInUseIsRefusedNotShared) {
  publish::StaticServer second(root_.path());
  const auto bound = second.bind(port_);
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(),
            "cannot listen on 127.0.0.1:" + std::to_string(port_) + " (is the port in use?)");
}

TEST_F(StaticServerTest, FindsNothingOutsideTheFolderNorAFolder) {
  auto http = client();
  // The paths cover a link leading out, climbs with "..", folders, a missing file, and a file used
  // as if it were a folder. Any status but 200 will do, but there must be an answer, so a dropped
  // connection fails the test.
  for (const char* path : {"/leak", "/../outside", "/client/../../x-outside", "/client", "/",
                           "/missing.zip", "/client/manifest.json/x"}) {
    const auto response = http.Get(path);
    ASSERT_TRUE(response) << path;
    EXPECT_NE(response->status, 200) << path;
    EXPECT_EQ(response->body.find("secret"), std::string::npos) << path;
  }
}

// The whole job through the programs an operator and a player run: velmora-publish publishes
// the demo client and HD map and serves them; velmora-cli syncs against it, twice.
class PublishAndSync : public ::testing::Test {
 protected:
  // Both variables point into home_, so the launcher's data goes to the temporary folder and not
  // to the account running the tests. install_dir() relies on the same data path.
  ChildOptions player_env() const {
    ChildOptions options;
    options.env["XDG_DATA_HOME"] = (home_ / "data").string();
    options.env["HOME"] = home_.path().string();
    return options;
  }
  fs::path install_dir() const { return home_ / "data/Velmora/velm"; }

  // site_ receives what the publisher writes and is the folder served. home_ stands for the
  // player's machine, so the two sides share files only through HTTP.
  TempDir site_;
  TempDir home_;
};

TEST_F(PublishAndSync, TheLauncherInstallsWhatWasPublishedAndThenFindsItCurrent) {
  const fs::path demo = VELMORA_DEMO_DIR;
  // Publishing must finish before the server and the sync start, and each exit status is asserted
  // so that a failure is reported at its own step.
  const auto client = testing::run_child(
      {VELMORA_PUBLISH_PATH, "client", (demo / "client").string(), (site_ / "client").string()});
  ASSERT_EQ(client.exit_status, 0) << client.err;
  const auto hdmap = testing::run_child({VELMORA_PUBLISH_PATH, "hdmap", (demo / "hdmap").string(),
                                         (site_ / "hdmap").string(), "--rev", "r1"});
  ASSERT_EQ(hdmap.exit_status, 0) << hdmap.err;

  ChildProcess serve({VELMORA_PUBLISH_PATH, "serve", site_.path().string(), "--port", "0"});
  // With port 0 the address is known only from what the program prints, so the test waits for a
  // complete line before reading it.
  ASSERT_TRUE(serve.wait_for_stdout("\n")) << serve.output_so_far().err;
  const std::string& banner = serve.output_so_far().out;
  const std::string base =
      banner.substr(banner.find("http://"), banner.find('\n') - banner.find("http://"));

  // A client name of this test's own: a demo client running elsewhere must not look like ours.
  const std::string client_name = "velm" + std::to_string(::getpid());
  // Both addresses lead to the same server, one folder for each kind of content, matching the two
  // folders published above.
  const Json config = {{"S3_CDN_URL", {{"linux", base + "/client"}}},
                       {"HDMAP_CDN_URL", base + "/hdmap"},
                       {"CLIENTS", {{"linux", {{"OpenGL", client_name}}}}}};
  write_file(home_ / "config.json", config.dump());
  const std::vector<std::string> sync = {VELMORA_CLI_PATH, "--config",
                                         (home_ / "config.json").string(), "sync"};

  const auto first = testing::run_child(sync, player_env());
  EXPECT_EQ(first.exit_status, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("Installed"), std::string::npos) << first.out;
  EXPECT_NE(first.err.find("hdmap: downloaded 6 atlas file(s)"), std::string::npos) << first.err;
  auto installed = testing::tree_snapshot(install_dir());
  // The HD map files come from a separate publication and are not in the demo client folder, so
  // they are taken out before the two trees are compared.
  std::erase_if(installed, [](const auto& item) { return item.first.starts_with("data/hdmap"); });
  EXPECT_EQ(installed, testing::tree_snapshot(demo / "client"));
  EXPECT_EQ(read_file(install_dir() / "data/hdmap/region-0.atlas"),
            read_file(demo / "hdmap/region-0.atlas"));

  // Same configuration and same home as the first run, so what that run installed is the only
  // thing that differs.
  const auto second = testing::run_child(sync, player_env());
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_NE(second.out.find("is up to date"), std::string::npos) << second.out;

  serve.send_signal(SIGTERM);
  // The log is examined after the process has ended, so it is complete. Exit status 0 also shows
  // that SIGTERM leads to an orderly exit and does not kill the program.
  const auto served = serve.finish();
  EXPECT_EQ(served.exit_status, 0);
  // The entries with a query stop at "hash=", so the test needs the parameter to be sent without
  // fixing its value.
  for (const char* request : {"200 GET /client/manifest.json",
                              "200 GET /client/client-1.zip?hash=", "200 GET /hdmap/latest.json",
                              "200 GET /hdmap/r1/region-0.atlas?hash="}) {
    EXPECT_NE(served.err.find(request), std::string::npos) << request << "\n" << served.err;
  }
}

// Names the publisher takes whose characters an address escapes: served as published.
TEST_F(PublishAndSync, HdMapNamesThatAddressesEscapeArriveAsPublished) {
  // The first name holds a two-byte UTF-8 character, and the others hold characters with a meaning
  // of their own in an address, such as "&", "=" and "+". Each content is different, so files
  // stored under each other's names would be noticed.
  const std::map<std::string, std::string> files = {
      {"caf\xc3\xa9.atlas", "utf-8"}, {"a+b&c=d;e.atlas", "delimiters"}, {"[x]@y!$'(),*", "more"}};
  // This folder is the publisher's source. It sits under home_ but outside install_dir(), so the
  // files found there later can only have come through the sync.
  for (const auto& [name, content] : files) write_file(home_ / "atlas" / name, content);
  const auto client = testing::run_child({VELMORA_PUBLISH_PATH, "client",
                                          (fs::path(VELMORA_DEMO_DIR) / "client").string(),
                                          (site_ / "client").string()});
  ASSERT_EQ(client.exit_status, 0) << client.err;
  // The revision has a "+" too, so the folder part of the address needs escaping as well as the
  // file name.
  const auto hdmap = testing::run_child({VELMORA_PUBLISH_PATH, "hdmap", (home_ / "atlas").string(),
                                         (site_ / "hdmap").string(), "--rev", "r+1"});
  ASSERT_EQ(hdmap.exit_status, 0) << hdmap.err;

  ChildProcess serve({VELMORA_PUBLISH_PATH, "serve", site_.path().string(), "--port", "0"});
  ASSERT_TRUE(serve.wait_for_stdout("\n")) << serve.output_so_far().err;
  const std::string& banner = serve.output_so_far().out;
  const std::string base =
      banner.substr(banner.find("http://"), banner.find('\n') - banner.find("http://"));
  const Json config = {{"S3_CDN_URL", {{"linux", base + "/client"}}},
                       {"HDMAP_CDN_URL", base + "/hdmap"},
                       {"CLIENTS", {{"linux", {{"OpenGL", "velm" + std::to_string(::getpid())}}}}}};
  write_file(home_ / "config.json", config.dump());

  const auto synced = testing::run_child(
      {VELMORA_CLI_PATH, "--config", (home_ / "config.json").string(), "sync"}, player_env());
  EXPECT_EQ(synced.exit_status, 0) << synced.err;
  // The count equals the entries in files, so none was skipped on account of its name.
  EXPECT_NE(synced.err.find("hdmap: downloaded 3 atlas file(s)"), std::string::npos) << synced.err;
  for (const auto& [name, content] : files) {
    // The installed name must be the original one, with no percent sequences left in it.
    EXPECT_EQ(read_file(install_dir() / "data/hdmap" / name), content) << name;
  }
  serve.send_signal(SIGTERM);
  // The log shows the escaped form: "+" as %2B, and the bytes C3 A9 as %C3%A9. Together with the
  // names checked on disk, this shows that the escaping is undone on the way to the file.
  EXPECT_NE(serve.finish().err.find("200 GET /hdmap/r%2B1/caf%C3%A9.atlas?hash="),
            std::string::npos);
}

}  // namespace
}  // namespace launcher
