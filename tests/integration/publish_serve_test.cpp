// velmora-publish serve: the four requests the launcher makes, answered from a published folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "base/json.hpp"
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

TEST(CacheControl, WhatOthersMayKeep) {
  EXPECT_EQ(publish::cache_control_for("no-store", false), "no-store");
  EXPECT_EQ(publish::cache_control_for("no-store", true), "no-store");
  EXPECT_EQ(publish::cache_control_for("", true), "public, max-age=31536000, immutable");
  EXPECT_EQ(publish::cache_control_for("", false), "no-cache");
  EXPECT_EQ(publish::cache_control_for("max-age=0", false), "no-cache");
}

class StaticServerTest : public ::testing::Test {
 protected:
  StaticServerTest() : server_(root_.path()) {
    write_file(root_ / "client/manifest.json", "{}");
    write_file(root_ / "client/client-1.zip", big_);
    write_file(outside_, "secret");
    fs::create_symlink(outside_, root_ / "leak");
    fs::create_symlink("client/manifest.json", root_ / "alias.json");
    port_ = server_.bind(0).value();
    thread_ = std::thread([this] { server_.run(); });
  }
  ~StaticServerTest() override {
    server_.stop();
    thread_.join();
    fs::remove(outside_);
  }

  httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }

  TempDir root_;
  // Beside the served folder, where only a link could lead.
  const fs::path outside_ =
      root_.path().parent_path() / (root_.path().filename().string() + "-outside");
  const std::string big_ = testing::sample_content(3'000'000, 3);
  publish::StaticServer server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(StaticServerTest, ServesFilesWithTheirLengthAndIgnoresTheQuery) {
  auto http = client();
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
  EXPECT_TRUE(archive->body == big_);
  EXPECT_EQ(archive->get_header_value("Content-Length"), std::to_string(big_.size()));
  EXPECT_EQ(archive->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");

  const auto head = http.Head("/client/client-1.zip");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(big_.size()));
  EXPECT_TRUE(head->body.empty());

  const auto alias = http.Get("/alias.json");  // a link that stays inside is followed
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->body, "{}");
}

TEST_F(StaticServerTest, APortInUseIsRefusedNotShared) {
  publish::StaticServer second(root_.path());
  const auto bound = second.bind(port_);
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error(),
            "cannot listen on 127.0.0.1:" + std::to_string(port_) + " (is the port in use?)");
}

TEST_F(StaticServerTest, FindsNothingOutsideTheFolderNorAFolder) {
  auto http = client();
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
  ChildOptions player_env() const {
    ChildOptions options;
    options.env["XDG_DATA_HOME"] = (home_ / "data").string();
    options.env["HOME"] = home_.path().string();
    return options;
  }
  fs::path install_dir() const { return home_ / "data/Velmora/velm"; }

  TempDir site_;
  TempDir home_;
};

TEST_F(PublishAndSync, TheLauncherInstallsWhatWasPublishedAndThenFindsItCurrent) {
  const fs::path demo = VELMORA_DEMO_DIR;
  const auto client = testing::run_child(
      {VELMORA_PUBLISH_PATH, "client", (demo / "client").string(), (site_ / "client").string()});
  ASSERT_EQ(client.exit_status, 0) << client.err;
  const auto hdmap = testing::run_child({VELMORA_PUBLISH_PATH, "hdmap", (demo / "hdmap").string(),
                                         (site_ / "hdmap").string(), "--rev", "r1"});
  ASSERT_EQ(hdmap.exit_status, 0) << hdmap.err;

  ChildProcess serve({VELMORA_PUBLISH_PATH, "serve", site_.path().string(), "--port", "0"});
  ASSERT_TRUE(serve.wait_for_stdout("\n")) << serve.output_so_far().err;
  const std::string& banner = serve.output_so_far().out;
  const std::string base =
      banner.substr(banner.find("http://"), banner.find('\n') - banner.find("http://"));

  // A client name of this test's own: a demo client running elsewhere must not look like ours.
  const std::string client_name = "velm" + std::to_string(::getpid());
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
  std::erase_if(installed, [](const auto& item) { return item.first.starts_with("data/hdmap"); });
  EXPECT_EQ(installed, testing::tree_snapshot(demo / "client"));
  EXPECT_EQ(read_file(install_dir() / "data/hdmap/region-0.atlas"),
            read_file(demo / "hdmap/region-0.atlas"));

  const auto second = testing::run_child(sync, player_env());
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_NE(second.out.find("is up to date"), std::string::npos) << second.out;

  serve.send_signal(SIGTERM);
  const auto served = serve.finish();
  EXPECT_EQ(served.exit_status, 0);
  for (const char* request : {"200 GET /client/manifest.json",
                              "200 GET /client/client-1.zip?hash=", "200 GET /hdmap/latest.json",
                              "200 GET /hdmap/r1/region-0.atlas?hash="}) {
    EXPECT_NE(served.err.find(request), std::string::npos) << request << "\n" << served.err;
  }
}

}  // namespace
}  // namespace launcher
