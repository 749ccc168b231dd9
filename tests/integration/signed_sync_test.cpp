// A deployment that trusts a signing key, through the real velmora-cli against publications made
// by velmora-publish and the minisign tool at test time: every forged, replayed or unsigned
// document is refused with its own error, and nothing of the installation changes.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "downloader/digest/hash_file.hpp"
#include "downloader/signature/minisign_files.hpp"
#include "downloader/trust/accepted_publications.hpp"
#include "downloader/trust/publication_comment.hpp"
#include "support/cli_fixture.hpp"
#include "support/minisign_key.hpp"
#include "support/tree_snapshot.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::first_key;
using testing::MinisignKey;
using testing::read_file;
using testing::second_key;
using testing::write_file;

// The id as the refusal messages write it, in lower-case hex. The key is used without a check that
// it was read, so it has to be a valid one.
std::string key_id(const MinisignKey& key) {
  return lower_hex(signature::read_minisign_public_key(key.pubkey_base64())->id);
}

// The trusted comment of DOCUMENT.minisig.
std::string comment_of(const fs::path& document) {
  // The result is used without a check, so DOCUMENT.minisig has to exist and be well formed when
  // this is called.
  return signature::read_minisign_signature_file(read_file(document.string() + ".minisig"))
      ->trusted_comment;
}

// The time is what follows the last colon of the trusted comment: "velmora-manifest version:4
// published:1" gives 1. This works for the client and the HD map, whose comments both end in the
// time.
std::int64_t published_of(const fs::path& document) {
  const std::string comment = comment_of(document);
  return *downloader::parse_published_time(comment.substr(comment.rfind(':') + 1));
}

// What a run said last on standard error (after any progress bar).
std::string last_line(const std::string& err) {
  // Gives an empty string when the run wrote nothing, so a comparison fails with a readable
  // message instead of reading past the list.
  const auto lines = testing::lines_of(err);
  return lines.empty() ? std::string() : lines.back();
}

// Signs DOCUMENT again with the minisign tool, with `comment` as its trusted comment.
void sign(const fs::path& document, const MinisignKey& key, const std::string& comment) {
  // The key returns the signature file in base64, as an update feed carries it, while the server
  // has to offer the decoded text. The document itself is not touched, so a changed document can
  // be given a matching signature afterwards.
  write_file(
      document.string() + ".minisig",
      testing::base64_decode(key.sign(document, testing::SignatureForm::Prehashed, comment)));
}

// The publisher writes straight into the folders that the test server serves, and the launcher
// runs as a child process against that server. A test publishes, writes a config that names the
// trusted keys, calls sync() and compares exit status, error text and the files on disk. The
// signatures are ordinary files beside manifest.json and latest.json, so a test can delete, edit
// or replace them between two runs.
class SignedSync : public testing::CliSyncTest {
 public:  // for the cases' functions
  fs::path install_dir() const { return world_.install_dir(); }
  fs::path client_dir() const { return world_.server().root() / "client"; }
  fs::path manifest() const { return client_dir() / "manifest.json"; }
  fs::path hdmap_dir() const { return world_.server().root() / "hdmap"; }
  fs::path latest() const { return hdmap_dir() / "latest.json"; }

  // Publishes a client whose files say `tag` as `version`, signed with `key`.
  void publish_client(std::uint32_t version, const MinisignKey& key, const std::string& tag,
                      const std::vector<std::string>& options = {}) {
    // The source folder lasts until this function returns. What the server offers afterwards is
    // the output that the publisher wrote to client_dir().
    const testing::TempDir src;
    write_file(src / world_.client_name(), "program " + tag);
    write_file(src / "data/a.dat", std::string(40'000, 'a') + tag);
    // The same in each version, while the program and data/a.dat carry the tag. An update from one
    // tag to another therefore changes two of the three files.
    write_file(src / "data/b.dat", "b");
    std::vector<std::string> argv = {VELMORA_PUBLISH_PATH,
                                     "client",
                                     src.path().string(),
                                     client_dir().string(),
                                     "--version",
                                     std::to_string(version),
                                     "--sign",
                                     key.secret_key_file().string()};
    argv.insert(argv.end(), options.begin(), options.end());
    const auto run = testing::run_child(argv);
    // A failed ASSERT leaves this helper alone and the calling test runs on, so a failure here can
    // bring further ones after it.
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }

  void publish_hdmap(const std::string& rev, const MinisignKey& key) const {
    const testing::TempDir src;
    // The content names the revision, so a test can tell from the installed file which revision it
    // came from.
    write_file(src / "region-a.atlas", "atlas of " + rev);
    const auto run = testing::run_child({VELMORA_PUBLISH_PATH, "hdmap", src.path().string(),
                                         hdmap_dir().string(), "--rev", rev, "--sign",
                                         key.secret_key_file().string()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }

  // Builds a config for the given trusted keys, with further settings in `extra`.
  std::string config(const std::vector<const MinisignKey*>& keys, Json extra = Json::object()) {
    extra["HDMAP_CDN_URL"] = world_.server().base_url() + "/hdmap";
    // Without keys the setting is left out altogether, which turns signature checks off. An empty
    // list would be refused as a bad setting.
    if (!keys.empty()) {
      extra["MANIFEST_PUBLIC_KEYS"] = Json::array();
      for (const auto* key : keys) extra["MANIFEST_PUBLIC_KEYS"].push_back(key->pubkey_base64());
    }
    return config_file({{"linux", {{"OpenGL", world_.client_name()}}}}, extra);
  }

  testing::ChildResult sync(const std::string& config) const {
    // Waits for the child to end and returns its exit status and error output. Each call is a new
    // process, so what one run remembers for the next has to be on disk.
    return testing::run_child(cli(config, {"sync"}), env());
  }

  // Everything the launcher keeps: the installation, the record of accepted publications and
  // the temporary folder.
  testing::TreeSnapshot kept() const { return testing::tree_snapshot(world_.home() / "data"); }

  // Version 2 of the client and revision r1 of the HD map, installed and accepted.
  void install_signed(const std::string& config) {
    // Both publications are signed with the first key, so the config passed in has to trust it.
    publish_client(2, first_key(), "two");
    publish_hdmap("r1", first_key());
    const auto run = sync(config);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The HD map is checked by its content, because a failed HD map update does not show in the
    // exit status.
    ASSERT_EQ(read_file(world_.install_dir() / "data/hdmap/region-a.atlas"), "atlas of r1");
  }
};

TEST_F(SignedSync, AGoodSignatureIsInstalledAndRemembered) {
  const auto trusting = config({&first_key()});
  install_signed(trusting);
  EXPECT_EQ(read_file(world_.install_dir() / "data/a.dat"), std::string(40'000, 'a') + "two");
  // Read back from disk after the child process has ended, which shows that the run saved it.
  const auto accepted = downloader::load_accepted_publications(world_.install_dir());
  ASSERT_TRUE(accepted) << accepted.error();
  // The version and the time in the record are those of the signed comment, not the time of the
  // run. Later publications are measured against them.
  EXPECT_EQ(accepted->client, (downloader::AcceptedClient{2, published_of(manifest())}));
  EXPECT_EQ(accepted->hdmap, (downloader::AcceptedHdmap{"r1", published_of(latest())}));

  // A new version, fetched entry by entry (the archive index carries its SHA-256).
  publish_client(3, first_key(), "three");
  world_.server().clear_log();
  const auto run = sync(trusting);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file(world_.install_dir() / "data/a.dat"), std::string(40'000, 'a') + "three");
  // The run writes this message when fetching single entries fails and it falls back to the whole
  // archive. Its absence shows that the entries were enough.
  EXPECT_EQ(run.err.find("fetching the whole archive"), std::string::npos) << run.err;
}

TEST_F(SignedSync, TheFirstSignedRunRemovesWhatTheManifestDoesNotListOnce) {
  // Installed before the deployment trusted a key: nothing signed vouches for it yet.
  publish_client(2, first_key(), "two");
  // Installs version 2 without trusted keys, so the files are in place but no publication has been
  // accepted.
  ASSERT_EQ(sync(config({})).exit_status, 0);
  write_file(world_.install_dir() / "stray.so", "left by someone");
  const auto trusting = config({&first_key()});
  // The same version is still published, so an unsigned run would have nothing to do. The first
  // run with a key goes over the installation all the same and removes the file that the manifest
  // does not list.
  const auto first = sync(trusting);
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_FALSE(fs::exists(world_.install_dir() / "stray.so"));

  // Once accepted, a current installation is left as it is, as without keys.
  write_file(world_.install_dir() / "stray.so", "left by someone");
  EXPECT_EQ(sync(trusting).exit_status, 0);
  EXPECT_TRUE(fs::exists(world_.install_dir() / "stray.so"));
}

TEST_F(SignedSync, WithoutAKeyNothingChecksOrRecordsSignatures) {
  publish_client(2, first_key(), "two");
  // With a trusted key the missing signature would stop the run. Here it must not even be noticed.
  fs::remove(manifest().string() + ".minisig");
  const auto run = sync(config({}));
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // No record is written either, so a key added to the config later starts with a first signed
  // run.
  EXPECT_FALSE(fs::exists(downloader::accepted_publications_file(world_.install_dir())));
}

TEST_F(SignedSync, EveryForgedOrReplayedManifestIsRefusedAndNothingChanges) {
  // The publish step runs after version 2 has been installed and accepted. The error is a function
  // because some texts hold digests and times that exist only once the publish step has run.
  struct Case {
    std::string name;
    std::function<void(SignedSync&)> publish;  // over the installed version 2
    std::function<std::string(SignedSync&)> error;
    std::string said_before{};  // a line the run writes on its way to the error
  };
  // For refusals whose reason is a fixed text. The reason is copied into the returned function,
  // which outlives this call.
  const auto refused = [](const std::string& why) {
    return [why](SignedSync&) { return "Manifest signature verification failed: " + why; };
  };
  // Changes version 3's manifest and signs it again as the publisher would.
  const auto forge = [](const std::function<void(Json&)>& change) {
    // The comment is read first, since signing replaces the file that holds it. Signed again with
    // the same version and time, the changed manifest passes the signature check, and the refusal
    // has to come from what the manifest says.
    return [change](SignedSync& t) {
      t.publish_client(3, first_key(), "three");
      const std::string comment = comment_of(t.manifest());
      Json document = Json::parse(read_file(t.manifest()));
      change(document);
      write_file(t.manifest(), to_wire(document));
      sign(t.manifest(), first_key(), comment);
    };
  };
  // The right length and alphabet for a SHA-256 in hex, so it reads as a digest and fails on
  // comparison with the content.
  const std::string other_sha256(64, 'e');
  const std::vector<Case> cases = {
      {"signed by another key", [](SignedSync& t) { t.publish_client(3, second_key(), "three"); },
       [](SignedSync&) {
         // The signature itself is good. The message gives the id of the signing key, which is not
         // among the configured ones.
         return "Manifest signature verification failed: signed by key " + key_id(second_key()) +
                ", which is not trusted";
       }},
      {"manifest changed after signing",
       [](SignedSync& t) {
         t.publish_client(3, first_key(), "three");
         Json document = Json::parse(read_file(t.manifest()));
         // The published size is 1, for the content "b". The signature is left as it was, so it no
         // longer fits the document.
         document["files"]["data/b.dat"]["size"] = 2;
         write_file(t.manifest(), to_wire(document));
       },
       refused("the document is not the one that was signed")},
      {"trusted comment changed after signing",
       [](SignedSync& t) {
         t.publish_client(3, first_key(), "three");
         std::string sig = read_file(t.manifest().string() + ".minisig");
         const auto at = sig.find("published:") + std::string_view("published:").size();
         // Changes the first digit of the time: a 9 becomes 8 and another digit becomes 9. The
         // comment keeps its form and always differs from the signed one.
         sig[at] = sig[at] == '9' ? '8' : '9';
         write_file(t.manifest().string() + ".minisig", sig);
       },
       refused("the trusted comment is not the one that was signed")},
      // Nothing of an unsigned document is read: not even whether it is JSON.
      {"a document that is not the signed one, nor JSON",
       [](SignedSync& t) {
         t.publish_client(3, first_key(), "three");
         // Cut off in the middle of an object. The expected error speaks of the signature and not
         // of JSON, which shows that the signature is checked before the document is parsed.
         write_file(t.manifest(), "{\"version\": 3, \"files\": ");
       },
       refused("the document is not the one that was signed")},
      {"no signature",
       [](SignedSync& t) {
         t.publish_client(3, first_key(), "three");
         fs::remove(t.manifest().string() + ".minisig");
       },
       [](SignedSync&) {
         return std::string("Manifest signature fetch failed with status: 404 Not Found");
       }},
      {"a comment naming another version",
       [](SignedSync& t) {
         t.publish_client(3, first_key(), "three");
         // Properly signed by the trusted key, but the comment says version 4 while the manifest
         // says 3. The two have to agree, or a signed comment could vouch for another version.
         sign(t.manifest(), first_key(), "velmora-manifest version:4 published:1");
       },
       refused("the trusted comment \"velmora-manifest version:4 published:1\" is not "
               "velmora-manifest version:3 published:<time>")},
      {"an older version, genuinely signed",
       [](SignedSync& t) { t.publish_client(1, first_key(), "one"); },
       [](SignedSync&) {
         return std::string("Refusing manifest version 1: version 2 was accepted before");
       }},
      {"the same version published earlier",
       [](SignedSync& t) {
         // Read before sign() replaces the signature that holds it. Version 2 is then signed again
         // with a time one hour earlier, so the version is equal and the time alone decides.
         const std::int64_t accepted = published_of(t.manifest());
         sign(t.manifest(), first_key(),
              downloader::client_comment_prefix(2) + std::to_string(accepted - 3600));
       },
       [](SignedSync& t) {
         // Taken from the launcher's own record, because the signature on the server now holds the
         // earlier time.
         const std::int64_t accepted =
             downloader::load_accepted_publications(t.install_dir())->client->published;
         return "Refusing manifest version 2 published " +
                downloader::published_text(accepted - 3600) + ": the same version published " +
                downloader::published_text(accepted) + " was accepted before";
       }},
      {"a file without its SHA-256",
       forge([](Json& document) { document["files"]["data/b.dat"].erase("sha256"); }),
       [](SignedSync&) { return std::string("Signed manifest has no SHA-256 for data/b.dat"); }},
      // MD5 collisions stand in here as a manifest whose SHA-256 differs from the content that
      // matches its MD5.
      // Without the archive index, so the whole archive is fetched.
      {"an archive whose MD5 matches but SHA-256 does not", forge([&](Json& document) {
         // The MD5 of the archive stays right, so the SHA-256 is what refuses it. With the index
         // erased there are no single entries to try first.
         document["archive"]["sha256"] = other_sha256;
         document.erase("archive_index");
       }),
       [&](SignedSync& t) {
         // Looked up after the run. The archive on the server was not altered, so its real digest
         // is the "got" part of the message of the last attempt.
         const Json document = Json::parse(read_file(t.manifest()));
         const auto archive = t.client_dir() / document["archive"]["name"].get<std::string>();
         return "Attempt 4: Archive hash mismatch: expected " + other_sha256 + ", got " +
                *downloader::sha256_file(archive);
       }},
      // Entries fetched one by one are checked before they are written; the whole archive the
      // run falls back to is the forger's too.
      {"an entry whose MD5 matches but SHA-256 does not", forge([&](Json& document) {
         // Both digests are forged because the run has two ways to the content. The entry for
         // data/a.dat fails first, then the run falls back to the whole archive, and that has to
         // fail as well.
         document["files"]["data/a.dat"]["sha256"] = other_sha256;
         document["archive"]["sha256"] = other_sha256;
       }),
       [&](SignedSync& t) {
         const Json document = Json::parse(read_file(t.manifest()));
         const auto archive = t.client_dir() / document["archive"]["name"].get<std::string>();
         return "Attempt 4: Archive hash mismatch: expected " + other_sha256 + ", got " +
                *downloader::sha256_file(archive);
       },
       "client: fetching the whole archive instead of its changed entries: the entry for "
       "data/a.dat has SHA-256 " +
           testing::sha256_hex(std::string(40'000, 'a') + "three") + ", the manifest says " +
           other_sha256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the world back to its start, so a case does not meet the installation or the record
    // left by the one before it.
    world_.reset();
    const auto trusting = config({&first_key()});
    install_signed(trusting);
    // Taken after the good installation and before the forged publication, so the comparison at
    // the end covers exactly what the refused run did.
    const auto before = kept();
    c.publish(*this);
    const auto run = sync(trusting);
    EXPECT_EQ(run.exit_status, 1);
    // Asked for after the publish step and the run, because the function may read the forged
    // manifest or the record. The last line is compared, since progress output may come before it.
    EXPECT_EQ(last_line(run.err), c.error(*this));
    if (!c.said_before.empty()) {
      // The line break makes the match reach the end of the line, so a message that goes on after
      // the expected text does not pass.
      EXPECT_NE(run.err.find(c.said_before + "\n"), std::string::npos) << run.err;
    }
    // Includes the temporary folder, so a partial download left behind would show up as a
    // difference.
    const auto after = kept();
    EXPECT_TRUE(after == before) << testing::snapshot_differences(before, after);
  }
}

TEST_F(SignedSync, EveryForgedOrReplayedHdmapIsRefusedAndNothingChanges) {
  // Like the cases for the manifest, but published over revision r1. The error here is the part
  // after the prefix that the launcher puts before a failed HD map update.
  struct Case {
    std::string name;
    std::function<void(SignedSync&)> publish;  // over the installed revision r1
    std::function<std::string(SignedSync&)> error;
  };
  const std::string other_sha256(64, 'e');
  const std::vector<Case> cases = {
      {"signed by another key", [](SignedSync& t) { t.publish_hdmap("r2", second_key()); },
       [](SignedSync&) {
         return "manifest signature verification failed: signed by key " + key_id(second_key()) +
                ", which is not trusted";
       }},
      {"no signature",
       [](SignedSync& t) {
         t.publish_hdmap("r2", first_key());
         fs::remove(t.latest().string() + ".minisig");
       },
       [](SignedSync&) {
         return std::string("manifest signature fetch failed with status: 404 Not Found");
       }},
      {"latest.json changed after signing",
       [](SignedSync& t) {
         t.publish_hdmap("r2", first_key());
         Json document = Json::parse(read_file(t.latest()));
         // The new revision name is not signed, so the run has to stop at the signature and never
         // ask the server for r3.
         document["rev"] = "r3";
         write_file(t.latest(), to_wire(document));
       },
       [](SignedSync&) {
         return std::string(
             "manifest signature verification failed: the document is not the one that was "
             "signed");
       }},
      {"an older publication",
       [](SignedSync& t) {
         // Read before publish_hdmap() replaces the signature of r1. The publisher gives r0 a time
         // of its own, so the comment is signed again with one that lies 60 seconds before the
         // accepted publication.
         const std::int64_t accepted = published_of(t.latest());
         t.publish_hdmap("r0", first_key());
         sign(t.latest(), first_key(),
              downloader::hdmap_comment_prefix("r0") + std::to_string(accepted - 60));
       },
       [](SignedSync& t) {
         // The refused run leaves the record at r1, so the accepted time can still be taken from
         // it once the signature on the server has changed.
         const auto accepted = *downloader::load_accepted_publications(t.install_dir());
         return "refusing revision r0 published " +
                downloader::published_text(accepted.hdmap->published - 60) +
                ": revision r1 published " + downloader::published_text(accepted.hdmap->published) +
                " was accepted before";
       }},
      // The served file matches its MD5 but not its SHA-256.
      {"a file whose MD5 matches but SHA-256 does not",
       [&](SignedSync& t) {
         t.publish_hdmap("r2", first_key());
         // Saved before the rewrite and used again for the new signature, so the revision and the
         // time stay valid and the changed digest is the one thing that is wrong.
         const std::string comment = comment_of(t.latest());
         Json document = Json::parse(read_file(t.latest()));
         document["files"]["region-a.atlas"]["sha256"] = other_sha256;
         write_file(t.latest(), to_wire(document));
         sign(t.latest(), first_key(), comment);
       },
       [&](SignedSync&) {
         // The file under r2 was not altered, so its real digest is what the launcher computes
         // after the download.
         return "region-a.atlas: hash mismatch: expected " + other_sha256 + ", got " +
                *downloader::sha256_file(hdmap_dir() / "r2/region-a.atlas");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_.reset();
    const auto trusting = config({&first_key()});
    install_signed(trusting);
    const auto before = kept();
    c.publish(*this);
    const auto run = sync(trusting);
    EXPECT_EQ(run.exit_status, 0);  // the HD map never fails the run
    EXPECT_EQ(last_line(run.err),
              "hdmap: update failed (will retry next launch): " + c.error(*this));
    // A failed update drops the marker of a complete revision, whatever stopped it: the files
    // stay as they were, and the next run checks each against its digests.
    auto after = kept();
    // Puts the marker from the earlier snapshot into the later one, so its expected loss does not
    // count as a difference. Anything else that changed still does. The at() throws if the good
    // installation never wrote the marker.
    after["Velmora/velm/data/hdmap/atlas.json"] = before.at("Velmora/velm/data/hdmap/atlas.json");
    EXPECT_TRUE(after == before) << testing::snapshot_differences(before, after);
  }
}

TEST_F(SignedSync, ARecordOfAcceptedPublicationsThatDoesNotReadStopsTheRun) {
  const auto trusting = config({&first_key()});
  install_signed(trusting);
  const auto record = downloader::accepted_publications_file(world_.install_dir());
  // Cut off in the middle, so it does not parse. Taken for an empty record, it would let an older
  // signed version pass as a first use.
  write_file(record, "{\"client\":");
  // Taken after the damage, so the comparison also shows that the run leaves the unreadable record
  // as it found it.
  const auto before = kept();
  const auto run = sync(trusting);
  EXPECT_EQ(run.exit_status, 1);
  // The whole error output is compared, not its last line, so nothing else may be reported before
  // the run stops.
  EXPECT_EQ(run.err, "The record of accepted publications " + record.string() + " does not read\n");
  EXPECT_TRUE(kept() == before);
}

TEST_F(SignedSync, EitherOfTwoKeysMaySignWhileTheOperatorMovesToANewOne) {
  const auto both = config({&first_key(), &second_key()});
  // Installs publications of the first key while both are trusted. The next ones are signed by the
  // second key and have to be accepted on top of them.
  install_signed(both);
  publish_client(3, second_key(), "three");
  publish_hdmap("r2", second_key());
  const auto run = sync(both);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file(world_.install_dir() / "data/b.dat"), "b");
  // The exit status says nothing about the HD map, so its content has to show that r2 was taken
  // under the second key.
  EXPECT_EQ(read_file(world_.install_dir() / "data/hdmap/region-a.atlas"), "atlas of r2");
}

TEST_F(SignedSync, AChannelAndAFirstUseFloorAreHeldTo) {
  // Taken once, before anything is published. The floors below lie an hour before it and a day
  // after it, far enough from the publication time that the duration of the test does not matter.
  const std::int64_t now = std::time(nullptr);
  const Json beta = {{"MANIFEST_CHANNEL", "beta"}};
  struct Case {
    std::string name;
    Json settings;
    std::vector<std::string> publish_options;
    std::string error;  // empty: installed
  };
  // Gives the comment up to and including "published:", and the cases add "<time>" to it. An empty
  // channel stands for a publication made without one.
  const auto published_now = [](std::uint32_t version, std::string_view channel) {
    return downloader::client_comment_prefix(version, channel);
  };
  // The channel has to match exactly: a publication for no channel is refused like one for another
  // channel. In the floor cases now - 3600 lies before the publication, which passes, and now +
  // 86400 lies after it, so the publication is refused.
  const std::vector<Case> cases = {
      {"signed for the channel", beta, {"--channel", "beta"}, ""},
      {"signed for no channel",
       beta,
       {},
       "Manifest signature verification failed: the trusted comment \"" + published_now(2, "") +
           "<time>\" is not " + published_now(2, "beta") + "<time>"},
      {"signed for another channel",
       beta,
       {"--channel", "stable"},
       "Manifest signature verification failed: the trusted comment \"" +
           published_now(2, "stable") + "<time>\" is not " + published_now(2, "beta") + "<time>"},
      {"published after the floor", {{"MANIFEST_MIN_PUBLISHED", now - 3600}}, {}, ""},
      {"published before the floor",
       {{"MANIFEST_MIN_PUBLISHED", now + 86400}},
       {},
       "Refusing manifest version 2 published <time>: nothing published before " +
           downloader::published_text(now + 86400) + " is taken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_.reset();
    // Nothing is installed before this, so each case is a first use, where no accepted publication
    // could hold back an old one.
    publish_client(2, first_key(), "two", c.publish_options);
    const auto run = sync(config({&first_key()}, c.settings));
    if (c.error.empty()) {
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(read_file(world_.install_dir() / world_.client_name()), "program two");
      // The rest of the loop body is for refusals, which an accepted case must not reach.
      continue;
    }
    EXPECT_EQ(run.exit_status, 1);
    // The time of publication stands as "<time>" in the expected text.
    std::string said = last_line(run.err);
    // Read from the served signature, since the publisher chose the time and the test cannot know
    // it in advance.
    const std::string comment = comment_of(manifest());
    const std::string time = comment.substr(comment.rfind(':') + 1);
    // A message may show the time as the number in the comment or as formatted text, so both forms
    // are replaced. The floor in the last case is a day later and stays as it is.
    for (const std::string& shown : {time, downloader::published_text(published_of(manifest()))}) {
      // Ends because "<time>" contains neither form of the time, so each replacement leaves one
      // occurrence fewer to find.
      for (auto at = said.find(shown); at != std::string::npos; at = said.find(shown)) {
        said.replace(at, shown.size(), "<time>");
      }
    }
    EXPECT_EQ(said, c.error);
    // A refused first use does not even create the installation folder.
    EXPECT_FALSE(fs::exists(world_.install_dir()));
  }
}

TEST_F(SignedSync, AKeySettingThatDoesNotReadStopsTheRunInsteadOfTurningChecksOff) {
  // A good publication is on the server, so a run that ignored the bad setting would install it
  // and be noticed by the checks below.
  publish_client(2, first_key(), "two");
  const std::string shape =
      "MANIFEST_PUBLIC_KEYS must be a list of one or more minisign public keys";
  // A key outside a list, an empty list and a list holding a number all break the required shape.
  // The last entry has the right shape, but its text is not a key, so the message quotes it.
  const std::vector<std::pair<Json, std::string>> cases = {
      {first_key().pubkey_base64(), shape},
      {Json::array(), shape},
      {Json::array({1}), shape},
      {Json::array({"bm90IGEga2V5"}),
       "MANIFEST_PUBLIC_KEYS: \"bm90IGEga2V5\" is not a minisign public key"},
  };
  for (const auto& [keys, error] : cases) {
    SCOPED_TRACE(to_wire(keys));
    // Calls config_file() directly, because config() can write nothing but a proper list and
    // leaves the setting out when there are no keys.
    const auto path = config_file({{"linux", {{"OpenGL", world_.client_name()}}}},
                                  {{"MANIFEST_PUBLIC_KEYS", keys}});
    const auto run = sync(path);
    EXPECT_EQ(run.exit_status, 1);
    // The error is all that the run writes, so it stops at the config, before any progress is
    // shown.
    EXPECT_EQ(run.err, error + "\n");
    EXPECT_FALSE(fs::exists(world_.install_dir()));
  }
  const std::string channel_shape =
      "MANIFEST_CHANNEL must be a name of letters, digits, \".\", \"_\" and \"-\"";
  // The channel and the floor are judged with a valid key beside them, so their own error is the
  // one reported: a space, an empty name and a negative time are refused. The last entry has a
  // valid channel but no keys. Without signatures there would be nothing to hold a channel
  // against, so it is an error and not ignored.
  const std::vector<std::pair<Json, std::string>> settings = {
      {{{"MANIFEST_PUBLIC_KEYS", {first_key().pubkey_base64()}}, {"MANIFEST_CHANNEL", "a b"}},
       channel_shape},
      {{{"MANIFEST_PUBLIC_KEYS", {first_key().pubkey_base64()}}, {"MANIFEST_CHANNEL", ""}},
       channel_shape},
      {{{"MANIFEST_PUBLIC_KEYS", {first_key().pubkey_base64()}}, {"MANIFEST_MIN_PUBLISHED", -1}},
       "MANIFEST_MIN_PUBLISHED must be a time in seconds since 1970"},
      {{{"MANIFEST_CHANNEL", "beta"}},
       "MANIFEST_CHANNEL and MANIFEST_MIN_PUBLISHED need MANIFEST_PUBLIC_KEYS"},
  };
  for (const auto& [extra, error] : settings) {
    SCOPED_TRACE(to_wire(extra));
    const auto path = config_file({{"linux", {{"OpenGL", world_.client_name()}}}}, extra);
    const auto run = sync(path);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, error + "\n");
    // As with the bad keys, the run has to end before anything of the published client reaches the
    // disk.
    EXPECT_FALSE(fs::exists(world_.install_dir()));
  }
}

}  // namespace
}  // namespace launcher
