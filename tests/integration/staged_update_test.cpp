// Updates staged while the game runs, and their installation once it has closed.
#include <gtest/gtest.h>

#include "base/events.hpp"
#include "support/sync_fixture.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::ClientFiles;
using testing::FakeClient;
using testing::read_file;
using testing::write_file;

using StagedUpdates = testing::SyncCommandTest;

// V1 and V2 use the same paths with different contents, so reading velm alone tells which version
// is installed. V2 also adds data/b.dat, a path that V1 lacks.
const ClientFiles V1 = {{"velm", {"v1 program", 0100755}}, {"data/a.dat", {"a1"}}};
const ClientFiles V2 = {
    {"velm", {"v2 program", 0100755}}, {"data/a.dat", {"a2"}}, {"data/b.dat", {"b2"}}};

TEST_F(StagedUpdates, AnUpdateWaitsForTheGameToCloseThenInstalls) {
  world_.publish_client(V1);
  ASSERT_EQ(call("start_download"), Json(nullptr));
  EXPECT_EQ(call("has_staged_update"), Json(false));
  world_.publish_client(V2);

  // From here a process with the client's name exists, so the same command that installed V1 above
  // now stages V2 and leaves velm at v1.
  FakeClient game(world_.client_name());
  ASSERT_EQ(call("start_download"), Json(nullptr));
  EXPECT_EQ(call("has_staged_update"), Json(true));
  EXPECT_EQ(read_file(world_.install_dir() / "velm"), "v1 program");

  // A refused call must not use up the staged update: the next check still finds it, and the same
  // command succeeds once the game has stopped.
  EXPECT_EQ(call("apply_update").error(),
            "The game client is still running. Please close it to finish the update.");
  EXPECT_EQ(call("has_staged_update"), Json(true));
  // Starting the game is refused while the update waits.
  EXPECT_TRUE(
      call("start_game", {{"clientName", "OpenGL"}}).error().starts_with("PENDING_UPDATE:"));

  game.stop();
  // Drops the completion event recorded when V1 was installed, so that at(0) below is the one sent
  // by apply_update.
  app_.clear();
  ASSERT_EQ(call("apply_update"), Json(nullptr));
  for (const auto& [path, file] : V2)
    EXPECT_EQ(read_file(world_.install_dir() / path), file.content);
  // The 3 covers the two replaced files and the new data/b.dat.
  EXPECT_EQ(to_wire(app_.payloads(EVENT_DOWNLOAD_COMPLETE).at(0)),
            R"({"success":true,"errors":[],"files_downloaded":3})");
  EXPECT_EQ(call("has_staged_update"), Json(false));
  EXPECT_FALSE(fs::exists(world_.temp_dir()));
  // A successful installation uses up the staged update, so a second call has nothing to work on.
  EXPECT_EQ(call("apply_update").error(), "No staged update to apply");
}

TEST_F(StagedUpdates, AFailedInstallationIsReportedAndNotPutBack) {
  // These entries go into the manifest but name files the archive does not hold, so unpacking
  // succeeds and the verification after it fails. The map sorts its keys, which is why missing1
  // comes first in the message.
  std::map<std::string, Json> seven_missing;
  for (int i = 1; i <= 7; ++i) {
    seven_missing["missing" + std::to_string(i)] = {{"size", 1}, {"hash", testing::md5_hex("m")}};
  }
  struct Case {
    const char* name;
    testing::PublishOptions options;
    bool damage_archive;
    std::string error_prefix;
    // Whether client.zip is still in the temporary directory afterwards. It stays when unpacking
    // fails, but is already gone by the time verification fails.
    bool archive_left;
  };
  const std::vector<Case> cases = {
      {"extraction", {}, true, "Extraction failed: Invalid zip archive: ", true},
      {"verification",
       {.manifest_overrides = seven_missing},
       false,
       "Post-extraction verification failed (7 files): missing1: missing after extraction; ",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_.reset();
    world_.publish_client(V2, c.options);
    {
      // The inner scope ends the fake game before apply_update runs. With the game still alive the
      // call would be refused and never reach the failure under test.
      FakeClient game(world_.client_name());
      ASSERT_EQ(call("start_download"), Json(nullptr));
    }
    // The archive is damaged only after staging has succeeded, so the error comes from unpacking
    // and not from the download.
    if (c.damage_archive) write_file(world_.temp_dir() / "client.zip", "no longer a zip archive");
    app_.clear();

    const auto reply = call("apply_update");
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(reply.error().starts_with(c.error_prefix)) << reply.error();
    const auto complete = app_.payloads(EVENT_DOWNLOAD_COMPLETE);
    ASSERT_EQ(complete.size(), 1U);
    EXPECT_EQ(complete[0]["success"], false);
    EXPECT_EQ(complete[0]["errors"], Json::array({reply.error()}));
    // The failed update is no longer offered although its directory remains, so the directory's
    // existence alone does not mean that an update is staged.
    EXPECT_EQ(call("has_staged_update"), Json(false));
    EXPECT_TRUE(fs::exists(world_.temp_dir()));
    EXPECT_EQ(fs::exists(world_.temp_dir() / "client.zip"), c.archive_left);
  }
}

TEST_F(StagedUpdates, ASecondStagingReplacesTheFirst) {
  world_.publish_client(V1);
  ASSERT_EQ(call("start_download"), Json(nullptr));
  FakeClient game(world_.client_name());
  // Each version has its own archive name, so the later staging cannot win merely by overwriting a
  // file of the same name.
  world_.publish_client(V2, {.archive_name = "v2.zip", .version = 2});
  ASSERT_EQ(call("start_download"), Json(nullptr));
  const ClientFiles v3 = {{"velm", {"v3 program", 0100755}}};
  world_.publish_client(v3, {.archive_name = "v3.zip", .version = 3});
  ASSERT_EQ(call("start_download"), Json(nullptr));
  // Two and not three: V1 was installed directly because no game was running then.
  EXPECT_EQ(app_.payloads(EVENT_UPDATE_STAGED).size(), 2U);
  game.stop();

  ASSERT_EQ(call("apply_update"), Json(nullptr));
  EXPECT_EQ(read_file(world_.install_dir() / "velm"), "v3 program");
  // Installing v3 removed what v3 no longer lists.
  EXPECT_FALSE(fs::exists(world_.install_dir() / "data/a.dat"));
}

}  // namespace
}  // namespace launcher
