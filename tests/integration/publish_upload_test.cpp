// velmora-publish upload against a real S3-compatible server on loopback (s3rver), with the real
// velmora-cli syncing from the bucket's address after each upload: the order of the writes as
// the server saw them, what is skipped, prune, a multipart upload cut off and resumed, and
// credentials the server refuses.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "publish/s3_client.hpp"
#include "publish/s3_operations.hpp"
#include "support/cli_fixture.hpp"
#include "support/minisign_key.hpp"
#include "support/s3_server.hpp"
#include "support/sample_content.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::ChildOptions;
using testing::ChildResult;
using testing::read_file;
using testing::S3Server;
using testing::write_file;

constexpr const char* CLIENT_PREFIX = "game/client";
constexpr const char* HDMAP_PREFIX = "game/hdmap";

// The writes up to the first that is not a part, with the parts sorted: parts go several at once.
// The writes with the content phase's in sorted order: its objects and parts go up in parallel.
std::vector<std::string> in_order(std::vector<std::string> writes) {
  // "manifest.json.minisig" does not end in "manifest.json", so the sort stops at the document and
  // leaves it and its signature in the order they came. "#" sorts before letters, so
  // {"game/client/client-1.zip", "#2", "#1", "game/client/manifest.json"} gives "#1", "#2", the
  // archive, the manifest. With no document in the list everything is sorted.
  const auto first_document = std::find_if(writes.begin(), writes.end(), [](const std::string& w) {
    return w.ends_with("manifest.json") || w.ends_with("latest.json");
  });
  std::sort(writes.begin(), first_document);
  return writes;
}

// Made to match what in_order returns, which is sorted as text: "#10" would come before "#2", so
// the two agree up to nine parts. parts(3) is "#1", "#2", "#3".
std::vector<std::string> parts(int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back("#" + std::to_string(i));
  return out;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class PublishUpload : public testing::CliSyncTest {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so tests and helpers can
  // use s3_ without checking it.
  void SetUp() override {
    if (auto why = S3Server::unavailable()) GTEST_SKIP() << *why;
    auto started = S3Server::start();
    ASSERT_TRUE(started) << started.error();
    s3_ = std::move(*started);
  }

  fs::path client_out() const { return work_ / "client-out"; }
  fs::path hdmap_out() const { return work_ / "hdmap-out"; }

  // A client of many small files and one large one, so the archive goes in three parts of 5 MiB
  // and the large file's pieces have a table.
  void write_client(const std::string& tag) {
    // The sizes decide the number of parts. The small files add up to 345,510 bytes before packing
    // and big.bin is 11 MiB that does not shrink, so the archive fills two parts of 5 MiB and some
    // of a third.
    write_file(client_src_ / world_.client_name(), "#!/bin/sh\necho " + tag + "\n");
    for (int i = 0; i < 99; ++i) {
      write_file(client_src_ / fmt::format("data/pack{}/file{}.dat", i % 5, i),
                 testing::sample_content(3000 + 10 * i, static_cast<unsigned>(i)));
    }
    write_file(client_src_ / "data/big.bin", testing::incompressible_bytes(11 << 20, 7));
  }

  // The version goes into the archive's name, client-N.zip, so a new version is a new object in
  // the bucket. The assertion ends only this helper; the test itself goes on.
  void publish_client(std::uint32_t version) {
    const auto run =
        testing::run_child({VELMORA_PUBLISH_PATH, "client", client_src_.path().string(),
                            client_out().string(), "--version", std::to_string(version), "--sign",
                            testing::first_key().secret_key_file().string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }

  void publish_hdmap(const std::string& rev) {
    const auto run = testing::run_child({VELMORA_PUBLISH_PATH, "hdmap", hdmap_src_.path().string(),
                                         hdmap_out().string(), "--rev", rev, "--sign",
                                         testing::first_key().secret_key_file().string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }

  // The environment of an upload: the server's keys, nothing from this machine's own.
  ChildOptions upload_env() const {
    ChildOptions options;
    options.env["AWS_ACCESS_KEY_ID"] = S3Server::ACCESS_KEY;
    options.env["AWS_SECRET_ACCESS_KEY"] = S3Server::SECRET_KEY;
    // Entries without a value take the variable away from the child, so a session token, profile
    // or endpoint set in the developer's shell cannot change where or as whom it uploads.
    options.env["AWS_SESSION_TOKEN"] = std::nullopt;
    options.env["AWS_PROFILE"] = std::nullopt;
    options.env["AWS_ENDPOINT_URL"] = std::nullopt;
    options.env["AWS_ENDPOINT_URL_S3"] = std::nullopt;
    // The shared credentials file is looked up under HOME, so the child finds the test's own file
    // or none.
    options.env["HOME"] = world_.home().string();
    return options;
  }

  std::vector<std::string> upload_args(const fs::path& out, const std::string& prefix,
                                       std::vector<std::string> extra = {}) const {
    // The part size is in MiB; 5 is the least S3 accepts for a part other than the last.
    std::vector<std::string> args = {
        VELMORA_PUBLISH_PATH, "upload",
        out.string(),         fmt::format("s3://{}/{}", S3Server::BUCKET, prefix),
        "--endpoint",         s3_->endpoint(),
        "--part-size",        "5"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  ChildResult upload(const fs::path& out, const std::string& prefix,
                     std::vector<std::string> extra = {}) const {
    return testing::run_child(upload_args(out, prefix, std::move(extra)), upload_env());
  }

  // velmora-cli sync from the bucket's public address, trusting the test key.
  ChildResult sync(bool with_hdmap = false) {
    // The test key is the one publish_client signs with, so the launcher can accept the manifest.
    // Without HDMAP_CDN_URL the sync is given no address for hdmap files.
    Json extra = {{"S3_CDN_URL", {{"linux", s3_->url(CLIENT_PREFIX)}}},
                  {"MANIFEST_PUBLIC_KEYS", Json::array({testing::first_key().pubkey_base64()})}};
    if (with_hdmap) extra["HDMAP_CDN_URL"] = s3_->url(HDMAP_PREFIX);
    return testing::run_child(
        cli(config_file({{"linux", {{"OpenGL", world_.client_name()}}}}, extra), {"sync"}), env());
  }

  static std::string key(const std::string& prefix, const std::string& name) {
    return prefix + "/" + name;
  }

  // Lets a test look into the bucket directly, without relying on what velmora-publish prints.
  publish::S3Client s3_client() const {
    return *publish::S3Client::create({s3_->endpoint(), "us-east-1", S3Server::BUCKET, "", true},
                                      {S3Server::ACCESS_KEY, S3Server::SECRET_KEY, ""});
  }

  std::unique_ptr<S3Server> s3_;
  testing::TempDir work_;
  testing::TempDir client_src_;
  testing::TempDir hdmap_src_;
};

TEST_F(PublishUpload, ClientGoesUpInTheSafeOrderOnceAndOldArchivesOnlyWithPrune) {
  write_client("one");
  publish_client(1);
  auto run = upload(client_out(), CLIENT_PREFIX);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string archive1 = key(CLIENT_PREFIX, "client-1.zip");
  const std::string manifest = key(CLIENT_PREFIX, "manifest.json");
  const std::string signature = key(CLIENT_PREFIX, "manifest.json.minisig");
  const std::string tables1 = key(CLIENT_PREFIX, "client-1.chunks");
  // The content comes first so that a launcher reading the new manifest finds the archive it
  // names. The archive's own key is logged besides its three parts, for the request that joins
  // them, and ".chunks" sorts before ".zip".
  EXPECT_EQ(in_order(s3_->writes()), joined(parts(3), {tables1, archive1, manifest, signature}));

  const auto client = s3_client();
  // A name with the version in it belongs to one publication, so it can be cached for a year
  // (31,536,000 seconds). The manifest and signature are replaced under the same names, so a cache
  // has to ask again each time.
  const std::map<std::string, std::pair<std::string, std::string>> headers = {
      {archive1, {"application/zip", "public, max-age=31536000, immutable"}},
      {tables1, {"application/octet-stream", "public, max-age=31536000, immutable"}},
      {manifest, {"application/json", "no-cache"}},
      {signature, {"text/plain; charset=utf-8", "no-cache"}}};
  for (const auto& [object, expected] : headers) {
    const auto head = publish::head_object(client, object);
    ASSERT_TRUE(head && *head) << object;
    EXPECT_EQ(*(*head)->header("content-type"), expected.first) << object;
    EXPECT_EQ(*(*head)->header("cache-control"), expected.second) << object;
  }
  auto synced = sync();
  ASSERT_EQ(synced.exit_status, 0) << synced.err;
  EXPECT_EQ(read_file(world_.install_dir() / "data/big.bin"),
            read_file(client_src_ / "data/big.bin"));

  // The same publication again: nothing is written.
  run = upload(client_out(), CLIENT_PREFIX);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find("Uploaded 0 objects"), std::string::npos) << run.out;
  // writes() gives only what came since its last call, so an empty list means this upload wrote
  // nothing.
  EXPECT_EQ(s3_->writes(), std::vector<std::string>());

  // One file of a hundred changed, as version 2: the new archive and documents; the old archive
  // stays for launchers still fetching it until the upload with --prune deletes it, last.
  write_file(client_src_ / "data/pack0/file0.dat", "changed");
  publish_client(2);
  // The archive's name changed, so all three parts go up again although one small file differs.
  const std::string archive2 = key(CLIENT_PREFIX, "client-2.zip");
  run = upload(client_out(), CLIENT_PREFIX);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string tables2 = key(CLIENT_PREFIX, "client-2.chunks");
  EXPECT_EQ(in_order(s3_->writes()), joined(parts(3), {tables2, archive2, manifest, signature}));
  synced = sync();
  ASSERT_EQ(synced.exit_status, 0) << synced.err;
  EXPECT_EQ(read_file(world_.install_dir() / "data/pack0/file0.dat"), "changed");
  EXPECT_TRUE(publish::list_objects(client)->contains(archive1));

  run = upload(client_out(), CLIENT_PREFIX, {"--prune"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // One delete request for both; the server removes its objects in an order of its own.
  auto deleted = s3_->writes();
  std::sort(deleted.begin(), deleted.end());
  // Nothing is new, so the deletions, marked with "-", are the only writes; after the sort the
  // tables come before the archive.
  EXPECT_EQ(deleted, (std::vector<std::string>{"-" + tables1, "-" + archive1}));
  EXPECT_FALSE(publish::list_objects(client)->contains(archive1));
  EXPECT_FALSE(publish::list_objects(client)->contains(tables1));
  synced = sync();
  EXPECT_EQ(synced.exit_status, 0) << synced.err;
}

TEST_F(PublishUpload, AnHdmapChangeWritesOnlyTheChangedFileThenTheDocument) {
  for (int i = 0; i < 100; ++i) {
    write_file(hdmap_src_ / fmt::format("region-{:03}.atlas", i),
               testing::sample_content(2000 + i, static_cast<unsigned>(i)));
  }
  publish_hdmap("r1");
  auto run = upload(hdmap_out(), HDMAP_PREFIX);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string latest = key(HDMAP_PREFIX, "latest.json");
  const std::string signature = key(HDMAP_PREFIX, "latest.json.minisig");
  auto writes = s3_->writes();
  // The 100 atlases, latest.json and its signature.
  ASSERT_EQ(writes.size(), 102U);
  EXPECT_EQ(std::vector<std::string>(writes.end() - 2, writes.end()),
            (std::vector<std::string>{latest, signature}));
  write_client("one");
  publish_client(1);
  ASSERT_EQ(upload(client_out(), CLIENT_PREFIX).exit_status, 0);
  // Drops the client's writes, so that the next check sees only the hdmap upload's.
  s3_->writes();
  auto synced = sync(true);
  ASSERT_EQ(synced.exit_status, 0) << synced.err;

  // The revision stays r1, so the other 99 files keep both name and content and are skipped. The
  // document has to list the new digest, so it and its signature go up again.
  write_file(hdmap_src_ / "region-042.atlas", "one region redrawn");
  publish_hdmap("r1");
  run = upload(hdmap_out(), HDMAP_PREFIX);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(s3_->writes(), (std::vector<std::string>{key(HDMAP_PREFIX, "r1/region-042.atlas"),
                                                     latest, signature}));
  synced = sync(true);
  ASSERT_EQ(synced.exit_status, 0) << synced.err;
  EXPECT_EQ(read_file(world_.install_dir() / "data/hdmap/region-042.atlas"), "one region redrawn");

  // A new revision with --prune: the files of r1 go, after the new document. (s3rver may log
  // fewer deletions than it made: its deletions of one request race each other, and the
  // request that failed on it is sent again.)
  publish_hdmap("r2");
  run = upload(hdmap_out(), HDMAP_PREFIX, {"--prune"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  writes = s3_->writes();
  // The 102 uploads and at least one deletion. The checks below rely on this length for their
  // iterators: 0 to 99 are the r2 files, 100 and 101 the document and its signature, the rest
  // deletions.
  ASSERT_GT(writes.size(), 102U);
  EXPECT_TRUE(std::all_of(writes.begin(), writes.begin() + 100,
                          [](const std::string& w) { return w.starts_with("game/hdmap/r2/"); }));
  EXPECT_EQ(std::vector<std::string>(writes.begin() + 100, writes.begin() + 102),
            (std::vector<std::string>{latest, signature}));
  EXPECT_TRUE(std::all_of(writes.begin() + 102, writes.end(),
                          [](const std::string& w) { return w.starts_with("-game/hdmap/r1/"); }));
  // The log may be short of deletions, so only the bucket's own listing can show that no r1 object
  // is left.
  const auto listed = publish::list_objects(s3_client());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(
      std::count_if(listed->begin(), listed->end(),
                    [](const auto& object) { return object.first.starts_with("game/hdmap/r1/"); }),
      0);
  synced = sync(true);
  EXPECT_EQ(synced.exit_status, 0) << synced.err;
}

TEST_F(PublishUpload, DryRunPrintsTheWritesInOrderAndWritesNothing) {
  write_client("one");
  publish_client(1);
  const auto run = upload(client_out(), CLIENT_PREFIX, {"--dry-run"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto base = fmt::format("s3://{}/{}/", S3Server::BUCKET, CLIENT_PREFIX);
  const auto lines = testing::lines_of(run.out);
  ASSERT_EQ(lines.size(), 5U) << run.out;
  EXPECT_EQ(lines[0], "Would write 4 of 4 objects (0 unchanged), in this order:");
  // This is the planned order, not sorted by in_order, so the archive comes before its tables
  // here.
  EXPECT_TRUE(lines[1].starts_with("  content " + base + "client-1.zip (")) << lines[1];
  EXPECT_NE(lines[1].find(" in 3 parts; application/zip; public, max-age=31536000, immutable)"),
            std::string::npos)
      << lines[1];
  EXPECT_TRUE(lines[2].starts_with("  content " + base + "client-1.chunks (")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("  document " + base + "manifest.json (")) << lines[3];
  EXPECT_TRUE(lines[4].starts_with("  signature " + base + "manifest.json.minisig (")) << lines[4];
  EXPECT_EQ(s3_->writes(), std::vector<std::string>());
}

TEST_F(PublishUpload, AMultipartUploadCutOffGoesOnWhereItStopped) {
  write_client("one");
  // Replaces the 11 MiB file: 26 MiB and the small files make five full parts and a sixth, enough
  // to stop in the middle.
  write_file(client_src_ / "data/big.bin", testing::incompressible_bytes(26 << 20, 8));
  publish_client(1);
  {
    testing::ChildProcess cut(upload_args(client_out(), CLIENT_PREFIX, {"--jobs", "1"}),
                              upload_env());
    // One request at a time: once part 3 is stored, parts 1 and 2 were acknowledged.
    ASSERT_TRUE(s3_->wait_for_log("Stored part 3 of"));
    // SIGKILL cannot be handled, so the child has no chance to tidy up or save its state; what the
    // next run needs must be on disk already.
    cut.send_signal(SIGKILL);
    EXPECT_EQ(cut.finish().exit_status, -1);
  }
  const auto before = s3_->writes();
  ASSERT_EQ(std::count(before.begin(), before.end(), "#1"), 1);
  // A multipart object comes into being only when its parts are joined, so the archive's key must
  // not be there yet.
  EXPECT_EQ(std::find(before.begin(), before.end(), key(CLIENT_PREFIX, "client-1.zip")),
            before.end());
  // The journal sits beside the output directory, named after it, and not inside it. It outlives
  // the killed run and is removed by the one that finishes.
  const fs::path journal = work_ / ".client-out.uploads.json";
  EXPECT_TRUE(fs::exists(journal));

  const auto run = upload(client_out(), CLIENT_PREFIX);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto after = in_order(s3_->writes());
  const auto sent =
      std::count_if(after.begin(), after.end(), [](const std::string& w) { return w[0] == '#'; });
  // At most 6 - 2 = 4 parts are left. It can be 3 if part 3 is found on the server as well, hence
  // no exact count.
  EXPECT_LE(sent, 4) << "6 parts in all, at least 2 were there";
  EXPECT_EQ(std::count(after.begin(), after.end(), "#1"), 0);
  EXPECT_EQ(std::count(after.begin(), after.end(), "#2"), 0);
  EXPECT_EQ(std::vector<std::string>(after.end() - 3, after.end()),
            (std::vector<std::string>{key(CLIENT_PREFIX, "client-1.zip"),
                                      key(CLIENT_PREFIX, "manifest.json"),
                                      key(CLIENT_PREFIX, "manifest.json.minisig")}));
  EXPECT_FALSE(fs::exists(journal));
  const auto synced = sync();
  ASSERT_EQ(synced.exit_status, 0) << synced.err;
  EXPECT_EQ(read_file(world_.install_dir() / "data/big.bin"),
            read_file(client_src_ / "data/big.bin"));
}

TEST_F(PublishUpload, CredentialsComeFromTheEnvironmentOrTheSharedFileAndRefusedOnesWriteNothing) {
  write_client("one");
  publish_client(1);
  // The default profile holds keys the server does not know and the named one holds the right
  // ones, so the outcome tells which profile was read.
  const fs::path shared = world_.home() / ".aws/credentials";
  write_file(shared, fmt::format("[default]\naws_access_key_id = NOPE\naws_secret_access_key = "
                                 "x\n\n[velmora]\naws_access_key_id = {}\n"
                                 "aws_secret_access_key = {}\n",
                                 S3Server::ACCESS_KEY, S3Server::SECRET_KEY));
  using Env = std::map<std::string, std::optional<std::string>>;
  struct Case {
    const char* name;
    Env env;
    std::string error;  // empty: the upload goes through
  };
  // The case that succeeds has to stay last: the ones before it expect that nothing was written,
  // and its seven writes are counted on a bucket that still holds nothing.
  const Case cases[] = {
      {"unknown key",
       {{"AWS_ACCESS_KEY_ID", "NOT-A-KEY"}, {"AWS_SECRET_ACCESS_KEY", "hidden-42"}},
       "403 Forbidden: InvalidAccessKeyId"},
      {"key without secret",
       {{"AWS_SECRET_ACCESS_KEY", std::nullopt}},
       "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY must be set together"},
      {"default profile of the file",
       {{"AWS_ACCESS_KEY_ID", std::nullopt}, {"AWS_SECRET_ACCESS_KEY", std::nullopt}},
       "InvalidAccessKeyId"},
      {"missing profile",
       {{"AWS_ACCESS_KEY_ID", std::nullopt},
        {"AWS_SECRET_ACCESS_KEY", std::nullopt},
        {"AWS_PROFILE", "elsewhere"}},
       "has no profile [elsewhere]"},
      {"named profile of the file",
       {{"AWS_ACCESS_KEY_ID", std::nullopt},
        {"AWS_SECRET_ACCESS_KEY", std::nullopt},
        {"AWS_PROFILE", "velmora"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildOptions options = upload_env();
    // Laid over upload_env, so each case lists only the variables it changes; one without a value
    // is taken away.
    for (const auto& [name, value] : c.env) options.env[name] = value;
    const auto run = testing::run_child(upload_args(client_out(), CLIENT_PREFIX), options);
    if (c.error.empty()) {
      EXPECT_EQ(run.exit_status, 0) << run.err;
      // Three parts, the tables, the archive, the manifest and the signature.
      EXPECT_EQ(s3_->writes().size(), 7U);
      continue;
    }
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("hidden-42"), std::string::npos) << "a secret in the output";
    EXPECT_EQ(s3_->writes(), std::vector<std::string>());
  }
}

TEST_F(PublishUpload, ABrokenPublicationIsRefusedBeforeAnyRequest) {
  write_client("one");
  publish_client(1);
  const fs::path archive = client_out() / "client-1.zip";
  std::string bytes = read_file(archive);
  // XOR with a value other than zero always changes the byte, and the length stays the same, so
  // the size gives nothing away.
  bytes[100] = static_cast<char>(bytes[100] ^ 0x55);
  write_file(archive, bytes);
  const auto run = upload(client_out(), CLIENT_PREFIX);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find("is not sound; nothing was uploaded:"), std::string::npos) << run.err;
  // The message has to name the damaged file, and the empty log shows the check ran before the
  // first write.
  EXPECT_NE(run.err.find("client-1.zip"), std::string::npos) << run.err;
  EXPECT_EQ(s3_->writes(), std::vector<std::string>());
}

}  // namespace
}  // namespace launcher
