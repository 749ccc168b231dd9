/*
 * Checks that a client told to stay on https refuses a redirect down to plain http, both for the
 * update feed and for the package. A Python child process serves https and redirects to whatever
 * address its path names, while the feed and the package sit on a plain-http server in the test.
 * The request log of that plain server is the evidence: a refused redirect must leave no trace of
 * the target there.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/child_process.hpp"
#include "support/content_server.hpp"
#include "support/debian_package.hpp"
#include "support/minisign_key.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "updater/check_update.hpp"
#include "updater/self_updater.hpp"

namespace launcher::updater {
namespace {

using testing::ContentServer;

// Reports success and only counts, so an unwanted installation shows up as a number and not as an
// error that could be confused with the expected one.
class NoInstaller final : public Installer {
 public:
  Status install(const std::filesystem::path& /*package*/, const PackageOffer& /*offer*/) override {
    ++installs;
    return {};
  }
  int installs = 0;
};

// A function, because the options are needed inside the constructor's initializer list.
testing::ChildOptions kept_open() {
  testing::ChildOptions options;
  options.keep_stdin_open = true;
  return options;
}

// An HTTPS server beside the test whose "/to/<address>" redirects there; the clients trust its
// certificate. The feed and the package live on a plain-http content server.
class HttpsRedirectTest : public ::testing::Test {
 protected:
  HttpsRedirectTest()
      : tls_({"/usr/bin/python3", VELMORA_SOURCE_DIR "/tests/integration/tls_redirector.py",
              dir_.path().string()},
             kept_open()) {
    // The child's first output line is its port. Waiting for the newline ensures the number is
    // complete before it is cut out, so "40123\n" gives "40123".
    if (!tls_.wait_for_stdout("\n")) throw std::runtime_error(tls_.output_so_far().err);
    const auto& out = tls_.output_so_far().out;
    port_ = out.substr(0, out.find('\n'));
    // The package has to be on disk before the feed is built, since the signature in the feed is
    // made from that file.
    package_ = testing::make_debian_package(dir_ / "p.deb", "velmora-launcher", "2.1.0");
    server_.put("p.deb", package_);
    server_.put("latest.json", Json{{"version", "2.1.0"},
                                    {"url", via(server_.base_url() + "/p.deb")},
                                    {"signature", testing::first_key().sign(dir_ / "p.deb")}}
                                   .dump());
  }

  std::string https(const std::string& path) const { return "https://127.0.0.1:" + port_ + path; }
  // The whole target address, scheme included, is appended to the path, so the caller decides
  // whether the redirect stays on https.
  std::string via(const std::string& to) const { return https("/to/" + to); }

  // The certificate is read from the folder that was passed to the child, so this is of use only
  // once the child has started.
  Result<downloader::HttpClient> client(bool https_stays_https) const {
    return downloader::HttpClient::create(
        {.https_stays_https = https_stays_https, .ca_file = (dir_ / "cert.pem").string()});
  }

  // Members are initialised in this order: the folder must exist before the child is given its
  // path. They are destroyed in reverse, so the folder goes after the child.
  testing::TempDir dir_;
  testing::ChildProcess tls_;
  std::string port_;
  ContentServer server_;
  std::string package_;
};

TEST_F(HttpsRedirectTest, AFeedRedirectedFromHttpsToHttpIsRefused) {
  const Target target{"2.0.1", "linux", "x86_64", "deb"};
  const auto refused =
      check_for_update(*client(true), {via(server_.base_url() + "/latest.json")}, target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "update endpoint request failed: a redirect from https to http was refused");
  // The refusal comes before the target is contacted, not after its answer was read.
  EXPECT_TRUE(server_.requests().empty());

  // The same redirect is followed by a client without the rule, and https to https by both.
  const auto followed =
      check_for_update(*client(false), {via(server_.base_url() + "/latest.json")}, target);
  // The outer value says that the check worked, the inner one that it found 2.1.0 to be an update
  // for 2.0.1.
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_TRUE(*followed);
  const auto secure = client(true)->get(via(https("/plain")), {}, {});
  ASSERT_TRUE(secure) << secure.error().message;
  EXPECT_EQ(secure->status, 200);
}

TEST_F(HttpsRedirectTest, APackageRedirectedFromHttpsToHttpIsNeitherFetchedNorInstalled) {
  auto installer = std::make_unique<NoInstaller>();
  // Taken before the pointer is moved away. Moving a unique_ptr leaves the object where it is, so
  // the count stays readable while the updater owns it.
  const NoInstaller& installs = *installer;
  // The feed is fetched over plain http directly, which the rule permits, so check() succeeds.
  // Only the package address inside the feed goes from https to http.
  SelfUpdater updater([this] { return client(true); },
                      UpdaterSettings{{server_.base_url() + "/latest.json"},
                                      testing::first_key().pubkey_base64(),
                                      Target{"2.0.1", "linux", "x86_64", "deb"},
                                      "velmora-launcher"},
                      std::move(installer));
  ASSERT_TRUE(updater.check());
  testing::RecordingApp app;
  const auto done = updater.download_and_install(app, "c");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the update download failed: a redirect from https to http was refused");
  EXPECT_EQ(installs.installs, 0);
  // The log is not empty here as in the first test, because the feed was fetched; only the package
  // must be missing from it.
  for (const auto& request : server_.requests()) EXPECT_NE(request.target, "/p.deb");
}

}  // namespace
}  // namespace launcher::updater
