// "start_download" end to end, through the command handler, against a real HTTP server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "base/command_handler.hpp"
#include "base/events.hpp"
#include "commands/download/client_running.hpp"
#include "commands/download/staged_update.hpp"
#include "support/recording_app.hpp"
#include "support/sync_fixture.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::ClientFiles;
using testing::Fault;
using testing::read_file;
using testing::SyncWorld;
using testing::write_file;

using StartDownload = testing::SyncCommandTest;

// The files differ in mode and depth: an executable, a nested file with the default mode, and a
// read-only one. Tests that install this set expect files_downloaded to be 3.
const ClientFiles SAMPLE = {
    {"velm", {"#!/bin/sh\nexit 0\n", 0100755}},
    {"data/things/items.dat", {std::string(300000, 'i')}},
    {"init.lua", {"-- start\n", 0100444}},
};

TEST_F(StartDownload, FreshInstallDownloadsUnpacksVerifiesThenSyncsTheHdMap) {
  const Json manifest = world_.publish_client(SAMPLE);
  world_.publish_hdmap("r1", {{"region.atlas", std::string(5000, 'h')}});

  ASSERT_EQ(call("start_download"), Json(nullptr));

  for (const auto& [path, file] : SAMPLE) {
    EXPECT_EQ(read_file(world_.install_dir() / path), file.content) << path;
    // The struct keyword is needed because the function stat has the same name and would otherwise
    // hide the type.
    struct stat info {};
    ASSERT_EQ(stat((world_.install_dir() / path).c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type, so 0100755 is compared as 0755.
    EXPECT_EQ(info.st_mode & 07777, file.mode & 07777) << path;
  }
  EXPECT_EQ(read_file(world_.install_dir() / "data/hdmap/atlas.json"), R"({"rev":"r1"})");
  EXPECT_FALSE(fs::exists(world_.temp_dir()));

  const auto progress = client_progress();
  ASSERT_FALSE(progress.empty());
  // The total is the size of the archive, not the sum of the unpacked files, and the last event
  // must reach exactly that number.
  for (const auto& p : progress) EXPECT_EQ(p["total"], manifest["archive"]["size"]);
  EXPECT_EQ(progress.back()["received"], manifest["archive"]["size"]);
  // The client's completion is reported last, after the HD map's own progress.
  const auto names = event_names();
  EXPECT_EQ(names.back(), "download-complete");
  EXPECT_EQ(app_.payloads(EVENT_DOWNLOAD_PROGRESS).back()["phase"], "hdmap");
  EXPECT_EQ(to_wire(app_.payloads(EVENT_DOWNLOAD_COMPLETE).at(0)),
            R"({"success":true,"errors":[],"files_downloaded":3})");

  // The order of the log matters: the manifest comes first, since it supplies the archive's name
  // and hash, and the HD map is asked for only after the client archive.
  const auto requests = world_.server().requests();
  EXPECT_EQ(requests.at(0).target, "/client/manifest.json");
  // The manifest keeps one address while its content changes, so a cached copy must not be used.
  // The archive's address carries its hash, so new content gets a new address and the request
  // needs no such header.
  EXPECT_EQ(requests.at(0).header("Cache-Control"), "no-store");
  EXPECT_EQ(requests.at(1).target,
            "/client/client.zip?hash=" + manifest["archive"]["hash"].get<std::string>());
  EXPECT_EQ(requests.at(1).header("Cache-Control"), std::nullopt);
  EXPECT_EQ(requests.at(2).target, "/hdmap/latest.json");
}

TEST_F(StartDownload, ACurrentInstallationReportsOnceAndDownloadsNothing) {
  world_.publish_client(SAMPLE);
  ASSERT_EQ(call("start_download"), Json(nullptr));
  write_file(world_.install_dir() / "extra.txt", "not published");
  // Clears the requests and events of the installing call, so the checks below see only the second
  // call.
  world_.server().clear_log();
  app_.clear();

  ASSERT_EQ(call("start_download"), Json(nullptr));
  EXPECT_EQ(client_targets(), std::vector<std::string>{"/client/manifest.json"});
  // A current installation still sends one progress event, with zeros, and one completion, so a
  // listener sees the run end even though nothing was transferred.
  ASSERT_EQ(app_.events().size(), 2U);
  EXPECT_EQ(to_wire(app_.events()[0].payload),
            R"({"received":0,"total":0,"speed":0.0,"phase":"client"})");
  EXPECT_EQ(to_wire(app_.events()[1].payload),
            R"({"success":true,"errors":[],"files_downloaded":0})");
  // Current installations are not cleaned: the orphan stays.
  EXPECT_TRUE(fs::exists(world_.install_dir() / "extra.txt"));
}

TEST_F(StartDownload, AnEmptyManifestIsCurrentWhateverTheFolderHolds) {
  // With no entries there is nothing that could be missing or different, so the folder counts as
  // current. Cleaning belongs to the update path, which is why old.dat survives.
  world_.publish_client({});
  write_file(world_.install_dir() / "old.dat", "left from an earlier client");
  ASSERT_EQ(call("start_download"), Json(nullptr));
  EXPECT_EQ(requests_for("/client/client.zip"), 0U);
  EXPECT_TRUE(fs::exists(world_.install_dir() / "old.dat"));
  EXPECT_EQ(to_wire(app_.payloads(EVENT_DOWNLOAD_COMPLETE).at(0)),
            R"({"success":true,"errors":[],"files_downloaded":0})");
}

TEST_F(StartDownload, AnOutdatedInstallationLosesOrphansBeforeTheUpdate) {
  world_.publish_client(SAMPLE);
  write_file(world_.install_dir() / "init.lua", "-- edited\n");
  // A path the manifest does not list is removed when an update runs. Only the file goes: the
  // emptied directory stays.
  write_file(world_.install_dir() / "retired/old.dat", "gone from the manifest");
  // This path is not in the manifest either, but data/hdmap is exempt from the cleaning.
  write_file(world_.install_dir() / "data/hdmap/mine.atlas", "hd map files stay");

  ASSERT_EQ(call("start_download"), Json(nullptr));
  EXPECT_FALSE(fs::exists(world_.install_dir() / "retired/old.dat"));
  EXPECT_TRUE(fs::is_directory(world_.install_dir() / "retired"));
  EXPECT_TRUE(fs::exists(world_.install_dir() / "data/hdmap/mine.atlas"));
  EXPECT_EQ(read_file(world_.install_dir() / "init.lua"), "-- start\n");
}

TEST_F(StartDownload, WithoutAContentLengthTheManifestSizeIsTheTotal) {
  const Json manifest = world_.publish_client(SAMPLE);
  // Without the header the response does not announce its size, so the total has to come from the
  // manifest's archive entry.
  world_.server().set_fault("/client/client.zip", Fault{.omit_length = true});
  ASSERT_EQ(call("start_download"), Json(nullptr));
  const auto progress = client_progress();
  ASSERT_FALSE(progress.empty());
  for (const auto& p : progress) EXPECT_EQ(p["total"], manifest["archive"]["size"]);
}

TEST_F(StartDownload, FailuresEndWithTheLastAttemptsTextAndNoTemporaryDirectory) {
  struct Case {
    const char* name;
    ClientFiles files;
    testing::PublishOptions options;
    std::optional<Fault> archive_fault;
    std::string error;  // exact, or a prefix when it ends in "*"
    // Requests for the archive over the whole call. 4 means that every attempt fetched it again,
    // also when the failure came only after unpacking. 0 means that the name was rejected before
    // any request, though the attempts were still counted up to 4.
    std::size_t archive_requests;
  };
  // A well-formed digest that matches none of the published files.
  const std::string stale = testing::md5_hex("stale");
  // Seven entries exceed the five that the message lists, so the expected text gives the full
  // count but stops at gone5. The map's sorted keys make that order predictable.
  std::map<std::string, Json> seven_missing;
  for (int i = 1; i <= 7; ++i)
    seven_missing["gone" + std::to_string(i)] = {{"size", 1}, {"hash", stale}};
  const std::vector<Case> cases = {
      {"status_404", SAMPLE, {}, Fault{.status = 404}, "Attempt 4: HTTP 404 Not Found", 4},
      {"digest_differs_after_unpacking",
       SAMPLE,
       {.manifest_overrides = {{"init.lua", {{"size", 9}, {"hash", stale}}}}},
       std::nullopt,
       "Post-extraction verification failed (1 files): init.lua: expected " + stale + ", got " +
           testing::md5_hex("-- start\n"),
       4},
      {"seven_problems_list_five",
       SAMPLE,
       {.manifest_overrides = seven_missing},
       std::nullopt,
       "Post-extraction verification failed (7 files): gone1: missing after extraction; gone2: "
       "missing after extraction; gone3: missing after extraction; gone4: missing after "
       "extraction; gone5: missing after extraction",
       4},
      {"wrong_bytes",
       SAMPLE,
       {},
       Fault{.body = "not the archive"},
       "Attempt 4: Archive size mismatch: expected *",
       4},
      {"escaping_name",
       SAMPLE,
       {.archive_name = "../x.zip"},
       std::nullopt,
       "Attempt 4: Archive name \"../x.zip\" leaves the temporary directory",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh world and an empty event list; otherwise an earlier case's
    // completion would break the count of one below.
    world_.reset();
    app_.clear();
    // A name that leaves the folder is published under a plain name; the manifest lies.
    testing::PublishOptions options = c.options;
    const bool escaping = options.archive_name.starts_with("..");
    if (escaping) options.archive_name = "x.zip";
    Json manifest = world_.publish_client(c.files, options);
    if (escaping) {
      // Only the served manifest is changed. The archive remains available as x.zip, so zero
      // requests for it shows that the client refused the name and not that the file was absent.
      manifest["archive"]["name"] = c.options.archive_name;
      world_.server().put("client/manifest.json", to_wire(manifest));
    }
    if (c.archive_fault)
      world_.server().set_fault("/client/" + options.archive_name, *c.archive_fault);

    const auto reply = call("start_download");
    ASSERT_FALSE(reply.has_value());
    // The star is a marker in the table and not part of the message, so it is cut off: "expected
    // *" is compared as far as "expected ". The sizes that follow are left unchecked.
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(reply.error().starts_with(c.error.substr(0, c.error.size() - 1)))
          << reply.error();
    } else {
      EXPECT_EQ(reply.error(), c.error);
    }
    const auto complete = app_.payloads(EVENT_DOWNLOAD_COMPLETE);
    // Four failed attempts still give a single completion event, carrying the same text as the
    // reply.
    ASSERT_EQ(complete.size(), 1U);
    EXPECT_EQ(complete[0]["success"], false);
    EXPECT_EQ(complete[0]["errors"], Json::array({reply.error()}));
    EXPECT_EQ(complete[0]["files_downloaded"], 0);
    EXPECT_FALSE(fs::exists(world_.temp_dir()));
    // A case publishes its archive under one of these two names, so the sum is the number of
    // requests for that case's archive.
    EXPECT_EQ(requests_for("/client/x.zip") + requests_for("/client/client.zip"),
              c.archive_requests);
    EXPECT_FALSE(fs::exists(world_.install_dir().parent_path().parent_path() / "x.zip"));
  }
}

TEST_F(StartDownload, ATruncatedFirstDownloadIsRetriedQuietly) {
  world_.publish_client(SAMPLE);
  // The first transfer breaks off after 100 bytes. The fault applies once, so the second request
  // gets the whole archive.
  world_.server().set_fault("/client/client.zip", Fault{.cut_after = 100, .times = 1});
  ASSERT_EQ(call("start_download"), Json(nullptr));
  EXPECT_EQ(requests_for("/client/client.zip"), 2U);
  // The first completion event is already the successful one: the broken attempt was not reported
  // as a failure.
  EXPECT_EQ(app_.payloads(EVENT_DOWNLOAD_COMPLETE).at(0)["success"], true);
}

TEST_F(StartDownload, AManifestErrorEmitsNothing) {
  world_.publish_client(SAMPLE);
  // The manifest is fetched before any event is sent, so this failure shows only in the reply.
  // Failures in the archive stage also send a completion event.
  world_.server().set_fault("/client/manifest.json", Fault{.status = 404});
  const auto reply = call("start_download");
  EXPECT_EQ(reply.error(), "Manifest fetch failed with status: 404 Not Found");
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(StartDownload, WhileTheClientRunsTheUpdateIsStagedNotInstalled) {
  const Json manifest = world_.publish_client(SAMPLE);
  // This file is not in the manifest and would be removed by a direct update. Staging must leave
  // the installation folder untouched.
  write_file(world_.install_dir() / "retired.dat", "kept while the game runs");
  testing::FakeClient game(world_.client_name());

  ASSERT_EQ(call("start_download"), Json(nullptr));
  EXPECT_TRUE(fs::exists(world_.install_dir() / "retired.dat"));
  EXPECT_FALSE(fs::exists(world_.install_dir() / "velm"));
  EXPECT_EQ(read_file(world_.temp_dir() / "client.zip").size(), manifest["archive"]["size"]);
  // A staged run is announced by its own event with a null payload. No completion is sent, because
  // nothing has been installed yet.
  EXPECT_TRUE(app_.payloads(EVENT_DOWNLOAD_COMPLETE).empty());
  const auto staged = app_.payloads(EVENT_UPDATE_STAGED);
  ASSERT_EQ(staged.size(), 1U);
  EXPECT_TRUE(staged[0].is_null());
  EXPECT_EQ(call("has_staged_update"), Json(true));
  EXPECT_EQ(requests_for("/hdmap/"), 0U);
}

TEST_F(StartDownload, AClientThatExitedButWasNotReapedDoesNotHoldTheUpdateBack) {
  world_.publish_client(SAMPLE);
  testing::FakeClient game(world_.client_name());
  // Shows that the fake is detected while alive, so the false result further down is due to its
  // exit and not to a process that was never recognised.
  ASSERT_TRUE(commands::download::is_client_running());
  game.exit_unreaped();
  const std::string stat = read_file("/proc/" + std::to_string(game.pid()) + "/stat");
  // The line has the form "pid (name) state ...", and the name may itself contain a closing
  // parenthesis, so the search is for the last one. Adding 2 skips that parenthesis and the space:
  // in "42 (a) b) Z 1" this gives Z.
  ASSERT_EQ(stat.substr(stat.rfind(')') + 2, 1), "Z") << "not a zombie: " << stat;
  // A zombie keeps its name until it is reaped, so a check by name alone would still find the
  // client here. The state has to be considered too.
  EXPECT_EQ(read_file("/proc/" + std::to_string(game.pid()) + "/comm"),
            world_.client_name() + "\n");

  EXPECT_FALSE(commands::download::is_client_running());
  ASSERT_EQ(call("start_download"), Json(nullptr));
  EXPECT_EQ(call("has_staged_update"), Json(false));
  for (const auto& [path, file] : SAMPLE) {
    EXPECT_EQ(read_file(world_.install_dir() / path), file.content) << path;
  }
}

TEST_F(StartDownload, WithoutRoomForTheUpdateTheRunFailsBeforeFetchingIt) {
  // A file larger than any disk: the check needs no disk of a particular size to refuse it.
  const Json too_large = {{"size", std::uint64_t{1} << 50}, {"hash", testing::md5_hex("x")}};
  world_.publish_client(SAMPLE, {.manifest_overrides = {{"huge.dat", too_large}}});
  write_file(world_.install_dir() / "init.lua", "an older one");

  const auto reply = call("start_download");
  const std::string start = "Not enough disk space in " + world_.install_dir().string() + ": ";
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().starts_with(start)) << reply.error();
  EXPECT_TRUE(reply.error().find(" needed, ") != std::string::npos) << reply.error();
  EXPECT_TRUE(reply.error().ends_with(" free")) << reply.error();
  EXPECT_TRUE(reply.error().find("1024.0 TiB") != std::string::npos) << reply.error();
  // The manifest's sizes are enough to refuse the run, so the archive is never requested.
  EXPECT_EQ(client_targets(), std::vector<std::string>{"/client/manifest.json"});
  // Comparing the whole list also proves that there is exactly one completion event.
  EXPECT_EQ(to_wire(app_.payloads(EVENT_DOWNLOAD_COMPLETE)),
            to_wire(Json::array({{{"success", false},
                                  {"errors", Json::array({reply.error()})},
                                  {"files_downloaded", 0}}})));
  // The outdated file is unchanged, so the space check comes before anything in the installation
  // is replaced.
  EXPECT_EQ(read_file(world_.install_dir() / "init.lua"), "an older one");
  EXPECT_FALSE(fs::exists(world_.temp_dir()));
}

TEST_F(StartDownload, OverlappingCallsRunOneAfterTheOther) {
  world_.publish_client(SAMPLE);
  // The first call stalls inside its archive transfer; the second must not start alongside it.
  world_.server().set_fault("/client/client.zip", Fault{.stall_after = 100, .times = 1});
  // handle returns before the reply is ready, so the callbacks pass the replies out through
  // promises. They capture these by reference, so the test must wait for both replies before it
  // leaves this scope.
  std::promise<CommandReply> first;
  std::promise<CommandReply> second;
  handler_.handle(
      {"start_download", Json::object(), [&](const CommandReply& r) { first.set_value(r); }});
  // Without this wait the second command could be sent before the first had reached its transfer,
  // and the overlap would not be certain.
  ASSERT_TRUE(world_.server().wait_for_stalls(1));  // inside the first call's archive transfer
  handler_.handle(
      {"start_download", Json::object(), [&](const CommandReply& r) { second.set_value(r); }});
  // The stall is lifted only after the second command has been handed over. The fault applies
  // once, so no later transfer would stall.
  world_.server().release_stalls();
  EXPECT_EQ(first.get_future().get(), Json(nullptr));
  EXPECT_EQ(second.get_future().get(), Json(nullptr));

  // The second found the installation current: one archive transfer in all, and its manifest
  // request came after the first call had finished with the archive.
  const auto targets = client_targets();
  EXPECT_EQ(requests_for("/client/client.zip"), 1U);
  // The three are manifest, archive, manifest. Had the calls run side by side, the second manifest
  // request could have come before the archive's.
  ASSERT_EQ(targets.size(), 3U);
  EXPECT_EQ(targets[2], "/client/manifest.json");
  const auto complete = app_.payloads(EVENT_DOWNLOAD_COMPLETE);
  ASSERT_EQ(complete.size(), 2U);
  // The completions arrive in call order: the first installed three files, the second found them
  // current and fetched none.
  EXPECT_EQ(complete[0]["files_downloaded"], 3);
  EXPECT_EQ(complete[1]["files_downloaded"], 0);
}

}  // namespace
}  // namespace launcher

#include "downloader/client/download_archive.hpp"

namespace launcher {
namespace {

TEST(DownloadArchive, ReportsProgressPerStepAndAtTheEnd) {
  testing::ContentServer server;
  testing::TempDir temp;
  testing::RecordingApp app;
  const std::string bytes(100000, 'z');
  server.put("a.bin", bytes);
  // 100000 bytes make six pieces of 16384 and a last one of 1696. Small pieces let the test see
  // where the first progress event falls.
  server.set_fault("/a.bin", testing::Fault{.piece_size = 16384});
  const auto client = downloader::HttpClient::create().value();

  const downloader::SyncContext sync{app, client, temp.path(), std::nullopt};
  const auto path = downloader::download_archive(
      sync, server.base_url(), {"a.bin", bytes.size(), testing::md5_hex(bytes)}, temp.path());
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, temp.path() / "a.bin");

  const auto events = app.payloads(EVENT_DOWNLOAD_PROGRESS);
  // One event for crossing 65536, which is four pieces, and one at the end. The remaining 34464
  // bytes are too few for another full step.
  ASSERT_EQ(events.size(), 2U);
  // Pieces of 16384 bytes: the step is crossed at 65536 (later if TCP joined pieces on the way).
  EXPECT_GE(events[0]["received"].get<std::uint64_t>(), 65536U);
  // The upper bound allows for joined pieces, but the report must come before a whole further
  // piece has been counted.
  EXPECT_LT(events[0]["received"].get<std::uint64_t>(), 65536U + 16384U);
  EXPECT_EQ(events[1]["received"], 100000);
  for (const auto& e : events) {
    EXPECT_EQ(e["total"], 100000);
    EXPECT_EQ(e["phase"], "client");
  }
}

}  // namespace
}  // namespace launcher
