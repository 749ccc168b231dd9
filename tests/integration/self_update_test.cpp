/*
 * Runs the updater against a local HTTP server that offers a signed Debian package, with an
 * installer that records its input instead of changing the system. The fixture builds and signs
 * the package, serves it together with a feed, and hands the installer to the updater. A test
 * calls check() first, because the offer found there is what download_and_install() later fetches,
 * verifies and passes on. Refusals are judged by the error text and by the list of installed
 * packages staying empty. The rules on package name and version are also tested directly, without
 * a server.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/content_server.hpp"
#include "support/debian_package.hpp"
#include "support/minisign_key.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "updater/installation_state.hpp"
#include "updater/package_identity.hpp"
#include "updater/self_updater.hpp"

namespace launcher::updater {
namespace {

using testing::ContentServer;
using testing::Fault;
using testing::MinisignKey;

// Records what it was asked to install, as the bytes were at that moment.
class FakeInstaller final : public Installer {
 public:
  // Keeps a reference to the caller's list, so the list must outlive this object, and several
  // installers can report into the same one.
  explicit FakeInstaller(std::vector<std::string>& installed) : installed_(installed) {}
  Status install(const std::filesystem::path& package, const PackageOffer& offer) override {
    // Read at once, because the download folder is gone by the time download_and_install()
    // returns.
    installed_.push_back(testing::read_file(package));
    paths.push_back(package);
    offers.push_back(offer);
    // Sampled inside the call, the one moment at which the test can see the flag that marks an
    // installation in progress.
    running_while_installing = installation_running();
    return {};
  }
  std::vector<std::filesystem::path> paths;
  std::vector<PackageOffer> offers;
  bool running_while_installing = false;

 private:
  std::vector<std::string>& installed_;
};

// Each test gets a new server, package and updater. The running version is 2.0.1 and the feed
// offers 2.1.0, so check() finds an update unless the test serves another feed.
class SelfUpdateTest : public ::testing::Test {
 protected:
  SelfUpdateTest() {
    package = testing::make_debian_package(dir / "signed.deb", "velmora-launcher", "2.1.0");
    // The path has to match the url written by serve_feed(), and later tests replace the package
    // by putting other bytes here.
    server.put("pkg/launcher_2.1.0_amd64.deb", package);
    package_signature = key->sign(dir / "signed.deb");
    serve_feed(package_signature);

    auto fake = std::make_unique<FakeInstaller>(installed);
    // Taken before the move below. The updater owns the installer from then on, so this pointer is
    // good for as long as the updater exists.
    installer = fake.get();
    // The parts linux, x86_64 and deb of the target correspond to the key "linux-x86_64-deb" in
    // the feed.
    UpdaterSettings settings{{server.base_url() + "/latest.json"},
                             key->pubkey_base64(),
                             Target{"2.0.1", "linux", "x86_64", "deb"},
                             "velmora-launcher"};
    updater = std::make_unique<SelfUpdater>([] { return downloader::HttpClient::create(); },
                                            std::move(settings), std::move(fake));
  }

  // Takes the signature as an argument, so that a test can offer the same url and version with a
  // signature that belongs to another key or another file.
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
  std::string package_signature;
  // Declared before the updater and therefore destroyed after it, because the installer inside the
  // updater holds a reference to this list.
  std::vector<std::string> installed;
  FakeInstaller* installer = nullptr;
  std::unique_ptr<SelfUpdater> updater;
  testing::RecordingApp app;
};

TEST_F(SelfUpdateTest, DownloadsVerifiesAndInstallsWithProgressInOrder) {
  const auto offered = updater->check();
  ASSERT_TRUE(offered) << offered.error();
  // The feed has neither notes nor a date, and both are reported as null instead of being left
  // out.
  EXPECT_EQ(*offered, (Json{{"version", "2.1.0"}, {"notes", nullptr}, {"pub_date", nullptr}}));

  const auto done = updater->download_and_install(app, "chan-1");
  ASSERT_TRUE(done) << done.error();

  const auto events = progress();
  // At least Started, one Progress and Finished. The loop below relies on this when it leaves out
  // the first and the last event.
  ASSERT_GE(events.size(), 3U);
  EXPECT_EQ(events.front(), (Json{{"channel", "chan-1"},
                                  {"event", "Started"},
                                  {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events.back(), (Json{{"channel", "chan-1"}, {"event", "Finished"}}));
  // A chunkLength is the size of one chunk, not a running total, so the sum has to reach the
  // package size. With three events, index 1 alone is added.
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    EXPECT_EQ(events[i]["channel"], "chan-1");
    sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, package.size());

  ASSERT_EQ(installed.size(), 1U);
  // Compared inside EXPECT_TRUE, which keeps the package's bytes out of a failure message.
  EXPECT_TRUE(installed[0] == package);
  EXPECT_TRUE(installer->running_while_installing) << "a restart is refused meanwhile";
  EXPECT_EQ(installer->offers[0].signature, package_signature)
      << "the helper checks its copy with it";
  EXPECT_EQ(installer->offers[0].version, "2.1.0");
  // The flag seen as true during the installation is cleared again once it is over.
  EXPECT_FALSE(installation_running());
  EXPECT_EQ(installer->paths[0].extension(), ".deb");
  EXPECT_FALSE(std::filesystem::exists(installer->paths[0].parent_path()))
      << "the private download folder is removed after installation";
  // The package is fetched after the feed, so the last request in the log is the download.
  EXPECT_EQ(server.requests().back().header("Accept"), "application/octet-stream");
}

TEST_F(SelfUpdateTest, StartedCarriesNoLengthWhenTheServerSendsNone) {
  // Without a length the event still has its "data" member, but as an empty object: contentLength
  // is absent, not zero or null.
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
  // The package and the feed stay intact and the signature is genuine, but it comes from a key the
  // updater was not given. check() still succeeds, since the signature is verified against the
  // downloaded bytes.
  serve_feed(other_key->sign(dir / "signed.deb"));
  ASSERT_TRUE(updater->check());
  const auto done = updater->download_and_install(app, "c");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "The signature verification failed");
  EXPECT_TRUE(installed.empty());
}

// Each package is properly signed; what it holds is not what the feed offered.
TEST_F(SelfUpdateTest, ASignedPackageThatIsNotTheOfferedVersionIsRefused) {
  // An empty package name stands for plain bytes in place of a package. The error is the beginning
  // of the expected text, not all of it.
  struct Case {
    const char* name;
    std::string package;
    std::string version;
    std::string error;
  };
  const Case cases[] = {
      {"another package", "velmora-tools", "2.1.0",
       "the update package is velmora-tools, not velmora-launcher"},
      {"an older release offered as new", "velmora-launcher", "2.0.0",
       "the update package is version 2.0.0, not the offered 2.1.0"},
      {"a later release than offered", "velmora-launcher", "2.2.0",
       "the update package is version 2.2.0, not the offered 2.1.0"},
      {"not a package at all", "", "",
       "the update is not a readable Debian package: dpkg-deb: error: '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / (std::string(c.name) + ".deb");
    // A built package is already in the file when make_debian_package returns. The plain bytes
    // have to be written separately, so that there is a file to sign.
    const std::string bytes = c.package.empty()
                                  ? std::string(200'000, 'x')
                                  : testing::make_debian_package(file, c.package, c.version);
    if (c.package.empty()) testing::write_file(file, bytes);
    server.put("pkg/launcher_2.1.0_amd64.deb", bytes);
    // Signed anew for each case, so the signature check passes and the refusal has to come from
    // the package's content. The feed goes on offering 2.1.0.
    serve_feed(key->sign(file));
    ASSERT_TRUE(updater->check());
    const auto done = updater->download_and_install(app, "c");
    ASSERT_FALSE(done);
    // The message of dpkg-deb continues after the quote, so the start of the text is compared.
    EXPECT_TRUE(done.error().starts_with(c.error)) << done.error();
  }
  EXPECT_TRUE(installed.empty());
}

TEST_F(SelfUpdateTest, APackageLargerThanTheBoundIsRefusedWithOrWithoutADeclaredLength) {
  // Builds an updater like the fixture's but with its own size limit. All of them record into the
  // same list of installed packages.
  const auto bounded = [&](std::uint64_t max_bytes) {
    UpdaterSettings settings{{server.base_url() + "/latest.json"},
                             key->pubkey_base64(),
                             Target{"2.0.1", "linux", "x86_64", "deb"},
                             "velmora-launcher"};
    settings.max_package_bytes = max_bytes;
    return std::make_unique<SelfUpdater>([] { return downloader::HttpClient::create(); },
                                         std::move(settings),
                                         std::make_unique<FakeInstaller>(installed));
  };
  // With a Content-Length the size is known before the body arrives. Without one it shows only as
  // the bytes come in, and the limit has to hold there too.
  for (const bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "Content-Length" : "chunked");
    server.set_fault("/pkg/launcher_2.1.0_amd64.deb", Fault{.omit_length = !declared});
    // The limit is inclusive: a package of N bytes is refused at N - 1 and taken at N.
    const auto below = bounded(package.size() - 1);
    ASSERT_TRUE(below->check());
    const auto refused = below->download_and_install(app, "c");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              fmt::format("the update package is larger than {} bytes", package.size() - 1));
    EXPECT_TRUE(installed.empty());

    const auto exact = bounded(package.size());
    ASSERT_TRUE(exact->check());
    const auto taken = exact->download_and_install(app, "c");
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(installed.size(), 1U);
    // Emptied so that the next round starts with nothing installed, as its checks expect.
    installed.clear();
  }
}

TEST(PackageIdentityTest, OnlyTheLaunchersPackageAtExactlyTheOfferedNewerVersion) {
  struct Case {
    PackageIdentity identity;
    const char* offered;
    const char* running;
    const char* error;  // empty: accepted
  };
  // The package's version must equal the offered text, so the epoch in 1:2.1.0 is enough to refuse
  // it. It must then be a semantic version, which 2.1 with two numbers is not, and newer than the
  // running one. 2.1.0-rc.1 and 2.1.0-1 pass as pre-releases of 2.1.0, which still come after
  // 2.0.1. An equal version is refused like an older one.
  const Case cases[] = {
      {{"velmora-launcher", "2.1.0"}, "2.1.0", "2.0.1", ""},
      {{"velmora-launcher", "2.1.0-rc.1"}, "2.1.0-rc.1", "2.0.1", ""},
      {{"velmora-launcher", "2.1.0"},
       "2.1.0",
       "2.1.0",
       "the update package's version 2.1.0 is not newer than the running 2.1.0"},
      {{"velmora-launcher", "2.0.0"},
       "2.0.0",
       "2.0.1",
       "the update package's version 2.0.0 is not newer than the running 2.0.1"},
      {{"velmora-launcher", "1:2.1.0"},
       "2.1.0",
       "2.0.1",
       "the update package is version 1:2.1.0, not the offered 2.1.0"},
      {{"velmora-launcher", "2.1.0-1"}, "2.1.0-1", "2.0.1", ""},
      {{"velmora-launcher", "2.1"},
       "2.1",
       "2.0.1",
       "the update package's version 2.1 is not a semantic version"},
      {{"Velmora-launcher", "2.1.0"},
       "2.1.0",
       "2.0.1",
       "the update package is Velmora-launcher, not velmora-launcher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identity.package + " " + c.identity.version);
    const auto checked =
        check_package_identity(c.identity, "velmora-launcher", c.offered, c.running);
    EXPECT_EQ(checked ? "" : checked.error(), c.error);
  }
}

TEST_F(SelfUpdateTest, NothingToInstallWithoutAnOfferAndAFailedDownloadInstallsNothing) {
  // Called without a check() before it, so there is no offer to fetch.
  auto done = updater->download_and_install(app, "c");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "no update to install");

  // The feed still answers, so check() succeeds and the failure falls in the download of the
  // package.
  server.set_fault("/pkg/launcher_2.1.0_amd64.deb", Fault{.status = 404});
  ASSERT_TRUE(updater->check());
  done = updater->download_and_install(app, "c");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the update download failed: 404 Not Found");
  EXPECT_TRUE(installed.empty());

  // A later check that finds nothing forgets the earlier offer.
  server.put("latest.json", R"({"version": "2.0.1", "url": "u", "signature": "s"})");
  // The feed now names the running version 2.0.1, which is no update, and check() answers null
  // instead of an error.
  ASSERT_EQ(updater->check(), Json(nullptr));
  done = updater->download_and_install(app, "c");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "no update to install");
}

}  // namespace
}  // namespace launcher::updater
