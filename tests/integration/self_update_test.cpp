#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/content_server.hpp"
#include "support/minisign_key.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "updater/self_updater.hpp"

namespace launcher::updater {
namespace {

using testing::ContentServer;
using testing::Fault;
using testing::MinisignKey;

// Records what it was asked to install, as the bytes were at that moment.
class FakeInstaller final : public Installer {
 public:
  explicit FakeInstaller(std::vector<std::string>& installed) : installed_(installed) {}
  Status install(const std::filesystem::path& package) override {
    installed_.push_back(testing::read_file(package));
    paths.push_back(package);
    return {};
  }
  std::vector<std::filesystem::path> paths;

 private:
  std::vector<std::string>& installed_;
};

class SelfUpdateTest : public ::testing::Test {
 protected:
  SelfUpdateTest() {
    std::string bytes;
    for (int i = 0; bytes.size() < 300'000; ++i) bytes += std::to_string(i * 7919) + ",";
    package = bytes;
    server.put("pkg/launcher_2.1.0_amd64.deb", package);
    testing::write_file(dir / "signed.deb", package);
    serve_feed(key->sign(dir / "signed.deb"));

    auto fake = std::make_unique<FakeInstaller>(installed);
    installer = fake.get();
    UpdaterSettings settings{
        {server.base_url() + "/latest.json"}, key->pubkey_base64(), Target{"2.0.1"}};
    updater = std::make_unique<SelfUpdater>([] { return downloader::HttpClient::create(); },
                                            std::move(settings), std::move(fake));
  }

  void serve_feed(const std::string& signature) {
    server.put("latest.json", Json{{"version", "2.1.0"},
                                   {"platforms",
                                    {{"linux-x86_64-deb",
                                      {{"url", server.base_url() + "/pkg/launcher_2.1.0_amd64.deb"},
                                       {"signature", signature}}}}}}
                                  .dump());
  }

  std::vector<Json> progress() const { return app.payloads(PROGRESS_EVENT); }

  const MinisignKey* key = &testing::first_key();
  const MinisignKey* other_key = &testing::second_key();
  testing::TempDir dir;
  ContentServer server;
  std::string package;
  std::vector<std::string> installed;
  FakeInstaller* installer = nullptr;
  std::unique_ptr<SelfUpdater> updater;
  testing::RecordingApp app;
};

TEST_F(SelfUpdateTest, DownloadsVerifiesAndInstallsWithProgressInOrder) {
  const auto offered = updater->check();
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_EQ(*offered, (Json{{"version", "2.1.0"}, {"notes", nullptr}, {"pub_date", nullptr}}));

  const auto done = updater->download_and_install(app, "chan-1");
  ASSERT_TRUE(done) << done.error();

  const auto events = progress();
  ASSERT_GE(events.size(), 3U);
  EXPECT_EQ(events.front(), (Json{{"channel", "chan-1"},
                                  {"event", "Started"},
                                  {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events.back(), (Json{{"channel", "chan-1"}, {"event", "Finished"}}));
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    EXPECT_EQ(events[i]["channel"], "chan-1");
    sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, package.size());

  ASSERT_EQ(installed.size(), 1U);
  EXPECT_TRUE(installed[0] == package);
  EXPECT_EQ(installer->paths[0].extension(), ".deb");
  EXPECT_FALSE(std::filesystem::exists(installer->paths[0].parent_path()))
      << "the private download folder is removed after installation";
  EXPECT_EQ(server.requests().back().header("Accept"), "application/octet-stream");
}

TEST_F(SelfUpdateTest, StartedCarriesNoLengthWhenTheServerSendsNone) {
  server.set_fault("/pkg/launcher_2.1.0_amd64.deb", Fault{.omit_length = true});
  ASSERT_TRUE(updater->check());
  const auto done = updater->download_and_install(app, "c");
  ASSERT_TRUE(done) << done.error();
  const auto events = progress();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(),
            (Json{{"channel", "c"}, {"event", "Started"}, {"data", Json::object()}}));
  EXPECT_EQ(installed.size(), 1U);
}

TEST_F(SelfUpdateTest, AForeignSignatureIsRefusedAndNothingIsInstalled) {
  serve_feed(other_key->sign(dir / "signed.deb"));
  ASSERT_TRUE(updater->check());
  const auto done = updater->download_and_install(app, "c");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "The signature verification failed");
  EXPECT_TRUE(installed.empty());
}

TEST_F(SelfUpdateTest, NothingToInstallWithoutAnOfferAndAFailedDownloadInstallsNothing) {
  auto done = updater->download_and_install(app, "c");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "no update to install");

  server.set_fault("/pkg/launcher_2.1.0_amd64.deb", Fault{.status = 404});
  ASSERT_TRUE(updater->check());
  done = updater->download_and_install(app, "c");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the update download failed: 404 Not Found");
  EXPECT_TRUE(installed.empty());

  // A later check that finds nothing forgets the earlier offer.
  server.put("latest.json", R"({"version": "2.0.1", "url": "u", "signature": "s"})");
  ASSERT_EQ(updater->check(), Json(nullptr));
  done = updater->download_and_install(app, "c");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "no update to install");
}

}  // namespace
}  // namespace launcher::updater
