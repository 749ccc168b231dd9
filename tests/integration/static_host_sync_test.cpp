// `velmora-cli sync` against nginx serving a publication, as an operator would host it: an
// update from one version to the next fetches only the changed entries when the manifest
// declares the archive fetchable per entry, and the whole archive when it does not.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "support/child_process.hpp"
#include "support/sample_content.hpp"
#include "support/static_host.hpp"
#include "support/sync_fixture.hpp"
#include "support/tree_snapshot.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::ClientFiles;
using testing::HostedRequest;
using testing::PublishOptions;
using testing::write_file;

// A path ending in a slash is a folder, and mode 0120777 marks a symbolic link whose content is
// its target. The 60 parts grow from 4000 to 15800 bytes, 594000 in all, so an update that fetches
// too much stands out in the byte count.
ClientFiles version_one() {
  ClientFiles files = {{"velm", {"#!/bin/sh\nexit 0\n", 0100755}},
                       {"assets/", {}},
                       {"data/latest", {"pack3", 0120777}}};
  for (std::uint32_t i = 0; i < 60; ++i) {
    // Part `i` goes into pack `i % 6`: part 34 is in pack4 and part 20 in pack2, the paths
    // version_two relies on.
    files["data/pack" + std::to_string(i % 6) + "/part" + std::to_string(i) + ".bin"] = {
        testing::incompressible_bytes(4000 + 200 * i, i)};
  }
  return files;
}

// Two files changed (one early, one in the middle of the archive), one new, one removed.
ClientFiles version_two() {
  ClientFiles files = version_one();
  // Both changed files also change length: part0 goes from 4000 to 4100 bytes and part34 from
  // 10800 to 9000, so the entries after them move within the archive.
  files["data/pack0/part0.bin"].content = testing::incompressible_bytes(4100, 1000);
  files["data/pack4/part34.bin"].content = testing::incompressible_bytes(9000, 1001);
  files["data/pack5/extra.bin"] = {testing::incompressible_bytes(5000, 1002)};
  files.erase("data/pack2/part20.bin");
  return files;
}

// The tree `files` unpack to, as tree_snapshot shows it.
testing::TreeSnapshot tree_of(const ClientFiles& files) {
  testing::TreeSnapshot tree;
  for (const auto& [path, file] : files) {
    const fs::path relative = fs::path(path).parent_path();
    // Every ancestor becomes a "dir" entry: "data/pack0/part0.bin" adds "data/pack0" and "data".
    // The walk ends because the paths are relative and run out into an empty one.
    for (fs::path parent = relative; !parent.empty(); parent = parent.parent_path()) {
      tree[parent.generic_string()] = "dir";
    }
    // The parent path of "assets/" is "assets", so the loop above has already recorded the folder
    // itself.
    if (path.ends_with('/')) continue;
    // The mask keeps the file type bits of the mode; 0120000 is a symbolic link. "data/latest"
    // becomes "link:pack3".
    tree[path] = (file.mode & 0170000) == 0120000 ? "link:" + file.content : "file:" + file.content;
  }
  return tree;
}

class StaticHostSync : public testing::SyncCommandTest {
 protected:
  void SetUp() override {
    auto started = testing::StaticHost::start(world_.server().root());
    // GTEST_SKIP returns from SetUp, so a machine where the host can't start skips these tests,
    // and `host_` stays null.
    if (!started) GTEST_SKIP() << started.error();
    host_ = std::move(*started);
    const Json config = {{"S3_CDN_URL", {{"linux", host_->base_url() + "/client"}}},
                         {"CLIENTS", {{"linux", {{"OpenGL", world_.client_name()}}}}}};
    write_file(config_dir_ / "config.json", to_wire(config));
  }

  testing::ChildResult sync() {
    testing::ChildOptions options;
    // The command runs as a separate process, so the world's directories reach it through its
    // environment; the tests then look for the result in the world's install directory.
    options.env["XDG_DATA_HOME"] = (world_.home() / "data").string();
    options.env["HOME"] = world_.home().string();
    return testing::run_child(
        {VELMORA_CLI_PATH, "--config", (config_dir_ / "config.json").string(), "sync"}, options);
  }

  std::vector<HostedRequest> archive_requests() const {
    std::vector<HostedRequest> out;
    for (auto& request : host_->requests()) {
      // A prefix match also counts requests that carry a query after the name.
      if (request.target.starts_with("/client/client.zip")) out.push_back(std::move(request));
    }
    return out;
  }

  testing::TempDir config_dir_;
  std::unique_ptr<testing::StaticHost> host_;
};

TEST_F(StaticHostSync, AnUpdateEndsWithExactlyTheNewVersionsTree) {
  struct Case {
    const char* name;
    bool archive_index;
  };
  for (const Case c : {Case{"entries_only", true}, Case{"whole_archive", false}}) {
    SCOPED_TRACE(c.name);
    // Without a reset, the second case would start from the tree the first one left behind.
    world_.reset();
    const PublishOptions options{.archive_index = c.archive_index};
    world_.publish_client(version_one(), options);
    auto result = sync();
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const Json manifest = world_.publish_client(version_two(), options);
    // Drops the requests of the first install, so the counts below cover the update alone.
    host_->clear_log();

    result = sync();
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err.find("client:"), std::string::npos) << result.err;
    const auto expected = tree_of(version_two());
    const auto installed = testing::tree_snapshot(world_.install_dir());
    // Compared as a whole, so a leftover part20 fails as surely as a missing file. EXPECT_TRUE
    // keeps the binary contents out of the failure message, which lists the differences instead.
    EXPECT_TRUE(installed == expected) << testing::snapshot_differences(expected, installed);

    const std::uint64_t archive_size = manifest["archive"]["size"];
    const auto requests = archive_requests();
    if (!c.archive_index) {
      // Without the index there is one plain request for everything, and the report counts all
      // files of the manifest, not just the changed ones.
      ASSERT_EQ(requests.size(), 1U);
      EXPECT_EQ(requests[0].status, 200);
      EXPECT_EQ(requests[0].range, "");
      EXPECT_EQ(requests[0].body_bytes, archive_size);
      EXPECT_EQ(result.out, "Installed " + std::to_string(manifest["files"].size()) +
                                " files into " + world_.install_dir().string() + "\n");
      continue;
    }
    // The central directory, then every changed entry, folder and link in one request that
    // nginx answers with a multipart body, on one connection.
    ASSERT_EQ(requests.size(), 2U);
    const std::uint64_t offset = manifest["archive_index"]["offset"];
    // The last byte of an HTTP range is inclusive, hence the size less one.
    EXPECT_EQ(requests[0].range, fmt::format("bytes={}-{}", offset, archive_size - 1));
    EXPECT_NE(requests[1].range.find(','), std::string::npos);
    // If-Range makes the server send the whole file instead of ranges if the archive has changed
    // since the validator was obtained.
    EXPECT_EQ(requests[1].if_range.empty(), false);
    std::uint64_t sent = 0;
    for (const auto& request : requests) {
      EXPECT_EQ(request.status, 206);
      EXPECT_EQ(request.connection, requests[0].connection);
      sent += request.body_bytes;
    }
    // The new and changed files hold 4100 + 9000 + 5000 = 18100 bytes, against roughly 594000 in
    // the archive. A fifth leaves ample room for the directory, entry headers and multipart
    // framing.
    EXPECT_LT(sent, archive_size / 5);
    // The three are part0, part34 and extra.bin. The removed file is not counted, nor are the
    // folders and the link, although they are fetched again.
    EXPECT_EQ(result.out, "Installed 3 files into " + world_.install_dir().string() + "\n");
  }
}

// nginx finds HD map files by the escaped addresses the launcher asks for.
TEST_F(StaticHostSync, HdMapNamesThatAddressesEscapeArrive) {
  const std::map<std::string, std::string> files = {
      {"a b", "space"}, {"50%", "percent"}, {"caf\xc3\xa9", "utf-8"}, {"a+b&c=d;[e]", "more"}};
  world_.publish_client(version_one());
  // The map's own name needs escaping too: a bare `#` would start a fragment and cut the path
  // short.
  world_.publish_hdmap("r+1 #", files);
  // Replaces the configuration from SetUp, which has no HD map address.
  const Json config = {{"S3_CDN_URL", {{"linux", host_->base_url() + "/client"}}},
                       {"HDMAP_CDN_URL", host_->base_url() + "/hdmap"},
                       {"CLIENTS", {{"linux", {{"OpenGL", world_.client_name()}}}}}};
  write_file(config_dir_ / "config.json", to_wire(config));

  const auto result = sync();
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.err.find("hdmap: downloaded 4 atlas file(s)"), std::string::npos) << result.err;
  for (const auto& [name, content] : files) {
    // On disk the files carry their plain names, not the escaped form used in the address.
    EXPECT_EQ(testing::read_file(world_.install_dir() / "data/hdmap" / name), content) << name;
  }
}

}  // namespace
}  // namespace launcher
