// "repair_client", "clean_client" and "read_client_files".
#include <gtest/gtest.h>

#include "base/events.hpp"
#include "support/sync_fixture.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::ClientFiles;
using testing::FakeClient;
using testing::Fault;
using testing::read_file;
using testing::write_file;

using Repair = testing::SyncCommandTest;
using ClientFileCommands = testing::SyncCommandTest;

// Two files, the number that files_downloaded is compared with further down. The mode 0100755
// marks velm as a regular file that may be executed.
const ClientFiles CLIENT = {{"velm", {"program", 0100755}}, {"data/a.dat", {"a"}}};
const std::map<std::string, std::string> HDMAP = {{"north.atlas", std::string(3000, 'n')},
                                                  {"south.atlas", std::string(4000, 's')}};

// Lies beside the installation folder, not in it, so that what is put here survives the removal of
// the whole installation.
fs::path keep_folder(const testing::SyncWorld& world) {
  return world.install_dir().parent_path() / "hdmap-keep";
}

TEST_F(Repair, ReinstallsTheClientAndKeepsTheHdMap) {
  world_.publish_client(CLIENT);
  world_.publish_hdmap("r1", HDMAP);
  ASSERT_EQ(call("start_download"), Json(nullptr));
  // One listed file is damaged and one unlisted file is added, so the repair has to restore the
  // first and drop the second.
  write_file(world_.install_dir() / "data/a.dat", "damaged");
  write_file(world_.install_dir() / "stray.txt", "not published");
  // A keep folder left by an interrupted repair is replaced, not merged.
  write_file(keep_folder(world_) / "stale.atlas", "from an earlier repair");
  // The HD map server is down: the marker the repair deletes stays deleted.
  world_.server().set_fault("/hdmap/latest.json", Fault{.status = 503});
  // Forgets the requests of the first installation, so that the count of client.zip below covers
  // the repair alone.
  world_.server().clear_log();

  ASSERT_EQ(call("repair_client"), Json(nullptr));
  EXPECT_EQ(read_file(world_.install_dir() / "data/a.dat"), "a");
  EXPECT_FALSE(fs::exists(world_.install_dir() / "stray.txt"));
  // With latest.json answering 503 the repair cannot learn of a revision, so these bytes have to
  // be the ones set aside before the installation was removed.
  for (const auto& [name, content] : HDMAP) {
    EXPECT_EQ(read_file(world_.install_dir() / "data/hdmap" / name), content);
  }
  EXPECT_FALSE(fs::exists(world_.install_dir() / "data/hdmap/atlas.json"));
  EXPECT_FALSE(fs::exists(world_.install_dir() / "data/hdmap/stale.atlas"));
  EXPECT_FALSE(fs::exists(keep_folder(world_)));
  EXPECT_EQ(requests_for("/client/client.zip"), 1U);

  // With the server back, the kept files are checked by digest, not downloaded again.
  world_.server().clear_faults();
  // Emptied again so that the count for /hdmap/r1/ covers this second start alone.
  world_.server().clear_log();
  ASSERT_EQ(call("start_download"), Json(nullptr));
  EXPECT_EQ(read_file(world_.install_dir() / "data/hdmap/atlas.json"), R"({"rev":"r1"})");
  EXPECT_EQ(requests_for("/hdmap/r1/"), 0U);
}

TEST_F(Repair, InstallsFromScratchWhenNothingIsInstalled) {
  world_.publish_client(CLIENT);
  ASSERT_EQ(call("repair_client"), Json(nullptr));
  EXPECT_EQ(read_file(world_.install_dir() / "velm"), "program");
  EXPECT_EQ(app_.payloads(EVENT_DOWNLOAD_COMPLETE).at(0)["files_downloaded"], 2);
}

TEST_F(Repair, DiscardsAStagedUpdateButIsRefusedWhileTheGameRuns) {
  world_.publish_client(CLIENT);
  ASSERT_EQ(call("start_download"), Json(nullptr));
  // Replaces the publication while "program" is installed, which gives the next start_download
  // something to stage. It no longer lists data/a.dat.
  world_.publish_client({{"velm", {"program 2", 0100755}}});
  {
    // The fake game lives until the end of this block, so the calls inside it see a running client
    // and the repair after it does not.
    FakeClient game(world_.client_name());
    ASSERT_EQ(call("start_download"), Json(nullptr));
    ASSERT_EQ(call("has_staged_update"), Json(true));
    // Read after the staging, so the comparison below isolates what the refused repair did.
    const auto before = testing::read_file(world_.install_dir() / "velm");
    EXPECT_EQ(call("repair_client").error(),
              "The game client is currently running. Please close it before repairing.");
    EXPECT_EQ(call("has_staged_update"), Json(true));
    EXPECT_EQ(read_file(world_.install_dir() / "velm"), before);
  }
  ASSERT_EQ(call("repair_client"), Json(nullptr));
  EXPECT_EQ(call("has_staged_update"), Json(false));
  // The staged copy was discarded, so "program 2" comes from the publication that the repair
  // installed afresh.
  EXPECT_EQ(read_file(world_.install_dir() / "velm"), "program 2");
}

TEST_F(ClientFileCommands, ReadListsInstalledFilesInByteOrderWithSizeThenHash) {
  // Before a file is written the answer is an empty object, not an error.
  EXPECT_EQ(call("read_client_files"), Json::object());
  write_file(world_.install_dir() / "b.txt", "bb");
  write_file(world_.install_dir() / "B.txt", "B");
  write_file(world_.install_dir() / "a/c.txt", "");
  write_file(world_.install_dir() / "data/hdmap/x.atlas", "hd");
  // Compared as text, which pins the order of the keys as well as their values. "B" is byte 0x42
  // and sorts before "a" and "b" at 0x61 and 0x62. The HD map file is left out, and the empty file
  // has the MD5 of no bytes.
  EXPECT_EQ(
      to_wire(call("read_client_files").value()),
      R"({"B.txt":{"size":1,"hash":")" + testing::md5_hex("B") +
          R"("},"a/c.txt":{"size":0,"hash":"d41d8cd98f00b204e9800998ecf8427e"},"b.txt":{"size":2,"hash":")" +
          testing::md5_hex("bb") + R"("}})");
}

TEST_F(ClientFileCommands, CleanRemovesWhatTheManifestDoesNotList) {
  write_file(world_.install_dir() / "keep.txt", "k");
  write_file(world_.install_dir() / "Keep.TXT", "differs in case");
  write_file(world_.install_dir() / "data/hdmap/x.atlas", "hd");
  const Json manifest = {{"version", 1},
                         {"files", {{"keep.txt", {{"size", 1}, {"hash", testing::md5_hex("k")}}}}},
                         {"archive", {{"name", "c.zip"}, {"size", 1}, {"hash", "x"}}}};
  // The answer names what was removed. Names are compared with their case, so Keep.TXT is not
  // covered by keep.txt, and the HD map file is neither listed nor touched.
  EXPECT_EQ(call("clean_client", {{"manifest", manifest}}), Json::array({"Keep.TXT"}));
  // An empty second answer shows that the first call really deleted the file it named.
  EXPECT_EQ(call("clean_client", {{"manifest", manifest}}), Json::array());
  EXPECT_TRUE(fs::exists(world_.install_dir() / "data/hdmap/x.atlas"));

  Json without_files = manifest;
  // A manifest without "files" has to be refused. Read as an empty list, it would make each
  // installed file look unlisted and have it deleted.
  without_files.erase("files");
  EXPECT_TRUE(call("clean_client", {{"manifest", without_files}})
                  .error()
                  .starts_with("Invalid manifest: "));
  EXPECT_TRUE(call("clean_client", {{"manifest", "text"}}).error().find("'manifest'") !=
              std::string::npos);
}

}  // namespace
}  // namespace launcher
