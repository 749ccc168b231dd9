// Signed publications: velmora-publish signs with a key the minisign tool made, the minisign
// tool and the launcher's own verifier accept what it signs, and verify catches every forgery.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "downloader/signature/minisign_files.hpp"
#include "downloader/trust/publication_comment.hpp"
#include "publish/signature_comment.hpp"
#include "publish/verify_publication.hpp"
#include "support/child_process.hpp"
#include "support/sample_client.hpp"
#include "support/temp_dir.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_child;
using testing::TempDir;
using testing::write_file;

testing::ChildOptions typed(const std::string& text) {
  testing::ChildOptions options;
  options.stdin_text = text;
  return options;
}

// A key pair made by the minisign tool itself, encrypted with `password` (none: unencrypted).
struct ToolKey {
  ToolKey(const fs::path& dir, const std::string& password)
      : pub(dir / "key.pub"), sec(dir / "key.sec") {
    fs::create_directories(dir);
    std::vector<std::string> argv = {VELMORA_MINISIGN_PATH, "-G", "-p",
                                     pub.string(),          "-s", sec.string()};
    testing::ChildOptions options;
    // With -W the tool makes an unencrypted key and asks nothing. Otherwise it asks for the
    // password and then for it again, so the same line goes in twice.
    if (password.empty()) {
      argv.emplace_back("-W");
    } else {
      options.stdin_text = password + "\n" + password + "\n";
    }
    const auto made = run_child(argv, options);
    // Fatal assertions cannot be used in a constructor, so a failed tool run is recorded here and
    // the test goes on.
    EXPECT_EQ(made.exit_status, 0) << made.err;
  }
  fs::path pub;
  fs::path sec;
};

// The signature is not named because the tool looks for it at the document's path plus ".minisig".
// A refusal comes back as text starting with "refused: ", so a caller's search for the trusted
// comment fails and its message can show the reason.
std::string minisign_verify(const fs::path& pub, const fs::path& document) {
  const auto run =
      run_child({VELMORA_MINISIGN_PATH, "-V", "-p", pub.string(), "-m", document.string()});
  return run.exit_status == 0 ? run.out : "refused: " + run.err;
}

// The exit status is dropped: callers judge by the printed lines alone, which for a sound
// publication are the directory followed by " is sound".
std::string verify_lines(const fs::path& dir, const fs::path& pub) {
  const auto run =
      run_child({VELMORA_PUBLISH_PATH, "verify", dir.string(), "--public-key", pub.string()});
  return run.out;
}

class SignedPublication : public ::testing::Test {
 protected:
  SignedPublication() {
    testing::write_sample_client(tmp_ / "src");
    write_file(tmp_ / "atlases/region-a.atlas", "aaaa");
    write_file(tmp_ / "password", "correct horse\n");
  }

  testing::ChildResult publish_client(const std::vector<std::string>& extra,
                                      const testing::ChildOptions& options = {}) const {
    // The version is fixed at 3, and the tests look for that number in trusted comments. The extra
    // arguments follow it.
    std::vector<std::string> argv = {VELMORA_PUBLISH_PATH, "client",    (tmp_ / "src").string(),
                                     client_.string(),     "--version", "3"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_child(argv, options);
  }

  // tmp_ stays first because the members below take their paths from it, and members are
  // initialized in declaration order.
  TempDir tmp_;
  fs::path client_ = tmp_ / "client";
  fs::path hdmap_ = tmp_ / "hdmap";
  // Unencrypted: the minisign tool derives a password's key with scrypt over a gibibyte, seconds
  // for each key made or used, so only the tests of passwords encrypt theirs.
  ToolKey key_{tmp_ / "key", ""};
};

TEST_F(SignedPublication, TheMinisignToolAndTheLauncherAcceptWhatIsSigned) {
  const ToolKey locked(tmp_ / "locked", "correct horse");
  const auto before = std::time(nullptr);
  const auto client = publish_client(
      {"--sign", locked.sec.string(), "--password-file", (tmp_ / "password").string()});
  ASSERT_EQ(client.exit_status, 0) << client.err;
  const auto hdmap = run_child({VELMORA_PUBLISH_PATH, "hdmap", (tmp_ / "atlases").string(),
                                hdmap_.string(), "--rev", "r2", "--sign", locked.sec.string()},
                               typed("correct horse\n"));  // as minisign reads it
  ASSERT_EQ(hdmap.exit_status, 0) << hdmap.err;

  const std::string checked = minisign_verify(locked.pub, client_ / "manifest.json");
  EXPECT_NE(checked.find("Trusted comment: velmora-manifest version:3 published:"),
            std::string::npos)
      << checked;
  EXPECT_NE(minisign_verify(locked.pub, hdmap_ / "latest.json")
                .find("Trusted comment: velmora-hdmap rev:r2 published:"),
            std::string::npos);
  const auto signature = signature::read_minisign_signature(
      publish::minisig_base64(read_file(client_ / "manifest.json.minisig")));
  ASSERT_TRUE(signature);
  const std::string& comment = signature->trusted_comment;
  // What follows the prefix for version 3 is the publication time. It must lie between the clock
  // readings made before the run and after it, both ends included because a quick run can begin
  // and end in the same second.
  const auto published =
      downloader::parse_published_time(comment.substr(downloader::client_comment_prefix(3).size()));
  ASSERT_TRUE(published) << comment;
  EXPECT_GE(*published, before);
  EXPECT_LE(*published, std::time(nullptr));

  // The launcher's own verifier, through verify.
  EXPECT_EQ(verify_lines(client_, locked.pub), client_.string() + " is sound\n");
  EXPECT_EQ(verify_lines(hdmap_, locked.pub), hdmap_.string() + " is sound\n");
}

TEST_F(SignedPublication, AWrongPasswordPublishesNothing) {
  const ToolKey locked(tmp_ / "locked", "correct horse");
  write_file(tmp_ / "wrong", "battery staple\n");
  const auto client =
      publish_client({"--sign", locked.sec.string(), "--password-file", (tmp_ / "wrong").string()});
  EXPECT_EQ(client.exit_status, 1);
  // Compared whole, so stderr must hold this one line and nothing more.
  EXPECT_EQ(client.err, "velmora-publish: wrong password for that key\n");
  // The failure must come before the output directory is made, or leave none behind.
  EXPECT_FALSE(fs::exists(client_));
}

TEST_F(SignedPublication, AnUnencryptedKeyNeedsNoPasswordAndUnsignedStillWorks) {
  const ToolKey open_key(tmp_ / "open", "");
  // Neither a password file nor text on standard input is given, so a run that asked for a
  // password could not get one.
  ASSERT_EQ(publish_client({"--sign", open_key.sec.string()}).exit_status, 0);
  EXPECT_NE(minisign_verify(open_key.pub, client_ / "manifest.json").find("Trusted comment"),
            std::string::npos);

  // Publishing again into the same directory without --sign must also take away the earlier
  // signature, which the first run left beside the manifest.
  ASSERT_EQ(publish_client({}).exit_status, 0);
  EXPECT_FALSE(fs::exists(client_ / "manifest.json.minisig"));
}

// Each forgery a compromised host could try; verify names it.
TEST_F(SignedPublication, VerifyRefusesForgeries) {
  const auto client = publish_client({"--sign", key_.sec.string()});
  ASSERT_EQ(client.exit_status, 0) << client.err;
  const ToolKey other(tmp_ / "other", "");
  const std::string manifest = read_file(client_ / "manifest.json");
  const std::string signature = read_file(client_ / "manifest.json.minisig");

  EXPECT_NE(verify_lines(client_, other.pub).find("manifest.json.minisig: does not verify"),
            std::string::npos);

  // One more space leaves the JSON's meaning alone but changes the signed bytes.
  write_file(client_ / "manifest.json", manifest + " ");
  EXPECT_NE(verify_lines(client_, key_.pub).find("does not verify"), std::string::npos);
  write_file(client_ / "manifest.json", manifest);

  std::string replayed = signature;
  // Both texts are nine characters long, so only the digit changes. The trusted comment is itself
  // signed, so editing it breaks the signature although the manifest is intact again.
  replayed.replace(replayed.find("version:3"), 9, "version:9");
  write_file(client_ / "manifest.json.minisig", replayed);
  EXPECT_NE(verify_lines(client_, key_.pub).find("does not verify"), std::string::npos);

  fs::remove(client_ / "manifest.json.minisig");
  EXPECT_NE(verify_lines(client_, key_.pub).find("manifest.json.minisig: missing"),
            std::string::npos);
}

// A signature whose comment names another version is a replay of another publication.
TEST_F(SignedPublication, VerifyRefusesASignatureForAnotherVersion) {
  ASSERT_EQ(publish_client({"--sign", key_.sec.string()}).exit_status, 0);
  const std::string old_signature = read_file(client_ / "manifest.json.minisig");
  const std::string old_manifest = read_file(client_ / "manifest.json");
  // The tool signs with the right key and writes over manifest.json.minisig, so the signature
  // itself verifies. Only the version in its comment, 2 against the manifest's 3, is left for
  // verify to object to.
  const auto again = run_child({VELMORA_MINISIGN_PATH, "-S", "-s", key_.sec.string(), "-m",
                                (client_ / "manifest.json").string(), "-t",
                                "velmora-manifest version:2 published:1"});
  ASSERT_EQ(again.exit_status, 0) << again.err;
  EXPECT_NE(verify_lines(client_, key_.pub)
                .find("the trusted comment is \"velmora-manifest version:2 published:1\""),
            std::string::npos);
  // The same manifest and a different signature show that the new comment alone caused the
  // refusal.
  EXPECT_EQ(old_manifest, read_file(client_ / "manifest.json"));
  EXPECT_NE(old_signature, read_file(client_ / "manifest.json.minisig"));
}

}  // namespace
}  // namespace launcher
