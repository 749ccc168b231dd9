// Updates that fetch only the changed entries of the archive, their fallbacks to the whole
// archive, and archive transfers that go on where a cut one stopped. Through "start_download"
// and "apply_update", against the test content server.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "base/events.hpp"
#include "downloader/zip/extract_zip.hpp"
#include "support/sample_content.hpp"
#include "support/small_file_system.hpp"
#include "support/sync_fixture.hpp"
#include "support/tree_snapshot.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::ClientFiles;
using testing::Fault;
using testing::LoggedRequest;
using testing::PublishOptions;
using testing::read_file;
using testing::write_file;

const std::string ARCHIVE = "/client/client.zip";
const std::string FALLBACK = "client: fetching the whole archive instead of its changed entries: ";

std::string bytes_of(std::size_t size, int seed) {
  return testing::incompressible_bytes(size, static_cast<unsigned>(seed));
}

// Forty files in four folders, an empty folder and a link.
ClientFiles version_one() {
  ClientFiles files = {{"velm", {"#!/bin/sh\nexit 0\n", 0100755}},
                       {"empty/", {}},
                       {"data/current", {"d1", 0120777}}};
  for (int i = 0; i < 40; ++i) {
    files["data/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin"] = {
        bytes_of(5000 + 300 * static_cast<std::size_t>(i), i)};
  }
  return files;
}

// Three files changed (early, middle, late in the archive), one new, one removed.
ClientFiles version_two() {
  ClientFiles files = version_one();
  for (const char* path : {"data/d0/f0.bin", "data/d1/f21.bin", "data/d3/f39.bin"}) {
    files[path].content = bytes_of(files[path].content.size() + 7, 100);
  }
  files["data/d2/new.bin"] = {bytes_of(7000, 200)};
  files.erase("data/d1/f13.bin");
  return files;
}

bool has_range(const LoggedRequest& request) { return request.header("Range").has_value(); }

class PartialUpdates : public testing::SyncCommandTest {
 protected:
  // Installs `first` (from its whole archive), then publishes `second`.
  void install_then_publish(const ClientFiles& first, const ClientFiles& second,
                            const PublishOptions& options = {.archive_index = true}) {
    world_.publish_hdmap("r1", {});  // current from the start: nothing on standard error
    world_.publish_client(first, options);
    ASSERT_EQ(call("start_download"), Json(nullptr));
    manifest_ = world_.publish_client(second, options);
    world_.server().clear_log();
    app_.clear();
  }

  // Runs "start_download"; returns its answer and what it wrote to standard error.
  std::pair<CommandReply, std::string> sync() {
    ::testing::internal::CaptureStderr();
    auto reply = call("start_download");
    return {std::move(reply), ::testing::internal::GetCapturedStderr()};
  }

  // What the published archive unpacks to.
  testing::TreeSnapshot published_tree() const {
    testing::TempDir dir;
    EXPECT_TRUE(downloader::extract_zip(world_.server().root() / "client/client.zip", dir.path()));
    return testing::tree_snapshot(dir.path());
  }

  // The HD map's folder aside.
  void expect_installed_as_published() const {
    auto installed = testing::tree_snapshot(world_.install_dir());
    std::erase_if(installed, [](const auto& item) { return item.first.starts_with("data/hdmap"); });
    const auto published = published_tree();
    EXPECT_TRUE(installed == published) << testing::snapshot_differences(published, installed);
  }

  std::vector<LoggedRequest> archive_requests() const {
    std::vector<LoggedRequest> out;
    for (const auto& request : world_.server().requests()) {
      if (request.target.starts_with(ARCHIVE)) out.push_back(request);
    }
    return out;
  }

  std::uint64_t archive_size() const { return manifest_["archive"]["size"]; }
  std::uint64_t index_offset() const { return manifest_["archive_index"]["offset"]; }

  Json manifest_;
};

TEST_F(PartialUpdates, OnlyTheChangedEntriesComeAndTheInstallationIsTheNewVersion) {
  struct Case {
    const char* name;
    Fault fault;
    bool one_request;  // for every entry, after the central directory's
  };
  const std::vector<Case> cases = {
      {"several_ranges_in_one_request", Fault{}, true},
      // A host that serves one range per request is asked one span at a time.
      {"one_range_per_request", Fault{.single_range_only = true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_.reset();
    install_then_publish(version_one(), version_two());
    world_.server().set_fault(ARCHIVE, c.fault);

    const auto [reply, errors] = sync();
    ASSERT_EQ(reply, Json(nullptr)) << errors;
    EXPECT_EQ(errors, "");
    expect_installed_as_published();
    EXPECT_FALSE(fs::exists(world_.temp_dir()));

    const auto requests = archive_requests();
    if (c.one_request) {
      ASSERT_EQ(requests.size(), 2U);
      EXPECT_NE(requests[1].header("Range")->find(','), std::string::npos);
    } else {
      // The refused request for several, then one request for each.
      ASSERT_GT(requests.size(), 3U);
      for (std::size_t i = 2; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].header("Range")->find(','), std::string::npos);
      }
    }
    EXPECT_EQ(requests[0].header("Range"),
              "bytes=" + std::to_string(index_offset()) + "-" + std::to_string(archive_size() - 1));
    EXPECT_EQ(requests[0].header("If-Range"), std::nullopt);
    for (std::size_t i = 1; i < requests.size(); ++i) {
      EXPECT_TRUE(has_range(requests[i]));
      EXPECT_EQ(
          requests[i].header("If-Range"),
          testing::ContentServer::etag_of(read_file(world_.server().root() / "client/client.zip")));
    }
    // One connection, but for the refused answer, whose body was not read.
    EXPECT_EQ(requests[c.one_request ? 0 : 2].connection, requests.back().connection);

    // Progress counts what was fetched; completion counts the files written.
    const auto progress = client_progress();
    ASSERT_FALSE(progress.empty());
    const std::uint64_t fetched = progress.back()["total"];
    EXPECT_EQ(progress.back()["received"], fetched);
    EXPECT_LT(fetched, archive_size() / 4);
    EXPECT_GE(world_.server().bytes_sent(ARCHIVE), fetched);
    EXPECT_EQ(to_wire(app_.payloads(EVENT_DOWNLOAD_COMPLETE).at(0)),
              R"({"success":true,"errors":[],"files_downloaded":4})");
  }
}

TEST_F(PartialUpdates, FoldersAreMadeFromTheCentralDirectoryWithoutFetchingTheirEntries) {
  // More folders than one request asks ranges for, each apart from the next by a file.
  ClientFiles first = version_one();
  for (int i = 0; i < 150; ++i) {
    const std::string folder = "many/m" + std::to_string(1000 + i) + "/";
    first[folder] = {};
    first[folder + "f.bin"] = {bytes_of(2000, 300 + i)};
  }
  ClientFiles second = first;
  second["many/m1075/f.bin"].content = bytes_of(2000, 999);
  second["many/new/"] = {};
  install_then_publish(first, second);

  const auto [reply, errors] = sync();
  ASSERT_EQ(reply, Json(nullptr)) << errors;
  EXPECT_EQ(errors, "");
  expect_installed_as_published();
  EXPECT_TRUE(fs::is_directory(world_.install_dir() / "many/new"));
  // The directory, then one request for the changed file and the link.
  const auto requests = archive_requests();
  ASSERT_EQ(requests.size(), 2U);
  const std::string range = *requests[1].header("Range");
  EXPECT_EQ(std::count(range.begin(), range.end(), ','), 1) << range;
}

TEST_F(PartialUpdates, ARangeCutShortIsAskedForAgainFromWhereItStopped) {
  install_then_publish(version_one(), version_two());
  world_.server().set_fault(ARCHIVE, Fault{.cut_after = 9000, .times = 1, .after = 1});
  const auto [reply, errors] = sync();
  ASSERT_EQ(reply, Json(nullptr)) << errors;
  EXPECT_EQ(errors, "");
  expect_installed_as_published();
  const auto requests = archive_requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_NE(requests[2].header("Range"), requests[1].header("Range"));
  for (const auto& request : requests) EXPECT_TRUE(has_range(request));
}

TEST_F(PartialUpdates, AnythingThatRulesOutAPartialUpdateFallsBackToTheWholeArchive) {
  struct Case {
    const char* name;
    std::function<void()> arrange;  // after v2 is published
    std::string reason;             // of the fallback, a prefix
    std::string error;              // of the run; empty when it succeeds
  };
  const auto rewrite_manifest = [this](const std::function<void(Json&)>& change) {
    change(manifest_);
    world_.server().put("client/manifest.json", to_wire(manifest_));
  };
  const std::vector<Case> cases = {
      {"ranges_ignored",
       [this] { world_.server().set_fault(ARCHIVE, Fault{.ignore_ranges = true}); },
       "central directory: the server answered a range with the whole file", ""},
      {"validator_changed_after_the_directory",
       [this] { world_.server().set_fault(ARCHIVE, Fault{.after = 1, .etag = "\"replaced\""}); },
       "entries: the server answered a range with the whole file", ""},
      {"another_archive_length",
       [this] {
         const std::string longer(archive_size() + 1000, 'x');
         world_.server().set_fault(ARCHIVE, Fault{.body = longer, .times = 1});
       },
       "central directory: the server names another file length", ""},
      {"directory_digest_differs",
       [&] {
         rewrite_manifest([](Json& m) { m["archive_index"]["hash"] = testing::md5_hex("x"); });
       },
       "the central directory's digest differs", ""},
      {"directory_does_not_read",
       [&] {
         rewrite_manifest([&](Json& m) {
           const std::string archive = read_file(world_.server().root() / "client/client.zip");
           const std::uint64_t offset = m["archive_index"]["offset"].get<std::uint64_t>() - 10;
           m["archive_index"] = {{"offset", offset},
                                 {"size", archive.size() - offset},
                                 {"hash", testing::md5_hex(archive.substr(offset))}};
         });
       },
       "the central directory does not read: ", ""},
      {"a_needed_file_is_not_in_the_archive",
       [&] {
         rewrite_manifest([](Json& m) {
           m["files"]["ghost.dat"] = {{"size", 1}, {"hash", testing::md5_hex("g")}};
         });
       },
       "the archive has no entry for ghost.dat",
       "Post-extraction verification failed (1 files): ghost.dat: missing after extraction"},
      {"a_range_fails_after_its_attempts",
       [this] {
         world_.server().set_fault(ARCHIVE, Fault{.cut_after = 100, .times = 3, .after = 1});
       },
       "entries: ", ""},
      {"a_written_file_has_another_digest",
       [&] {
         rewrite_manifest(
             [](Json& m) { m["files"]["data/d2/new.bin"]["hash"] = testing::md5_hex("other"); });
       },
       "Post-extraction verification failed (1 files): data/d2/new.bin: expected ",
       "Post-extraction verification failed (1 files): data/d2/new.bin: expected "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_.reset();
    install_then_publish(version_one(), version_two());
    c.arrange();

    const auto [reply, errors] = sync();
    EXPECT_TRUE(errors.starts_with(FALLBACK + c.reason)) << errors;
    const auto requests = archive_requests();
    const auto whole = std::find_if(requests.begin(), requests.end(),
                                    [](const LoggedRequest& r) { return !has_range(r); });
    EXPECT_NE(whole, requests.end()) << "the whole archive was not asked for";
    if (c.error.empty()) {
      EXPECT_EQ(reply, Json(nullptr));
      expect_installed_as_published();
      EXPECT_EQ(app_.payloads(EVENT_DOWNLOAD_COMPLETE).at(0)["files_downloaded"],
                manifest_["files"].size());
    } else {
      ASSERT_FALSE(reply);
      EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
    }
  }
}

TEST_F(PartialUpdates, TheWholeArchiveComesWithoutARangeWhenMostOfItChanged) {
  ClientFiles changed = version_one();
  for (auto& [path, file] : changed) {
    if (path.find(".bin") != std::string::npos) file.content += "!";
  }
  install_then_publish(version_one(), changed);
  const auto [reply, errors] = sync();
  ASSERT_EQ(reply, Json(nullptr));
  EXPECT_EQ(errors, "");
  const auto requests = archive_requests();
  ASSERT_EQ(requests.size(), 2U);  // the directory, then the whole archive
  EXPECT_FALSE(has_range(requests[1]));
  expect_installed_as_published();

  // A fresh installation does not even ask for the directory.
  world_.reset();
  world_.publish_hdmap("r1", {});
  world_.publish_client(version_one(), {.archive_index = true});
  EXPECT_EQ(sync().second, "");
  ASSERT_EQ(archive_requests().size(), 1U);
  EXPECT_FALSE(has_range(archive_requests()[0]));
}

TEST_F(PartialUpdates, WithoutTheKeyTheRequestsAreThoseOfAWholeArchiveUpdate) {
  install_then_publish(version_one(), version_two(), {});
  const auto [reply, errors] = sync();
  ASSERT_EQ(reply, Json(nullptr));
  EXPECT_EQ(errors.find("client:"), std::string::npos) << errors;
  const std::string hash = manifest_["archive"]["hash"];
  ASSERT_EQ(client_targets(),
            (std::vector<std::string>{"/client/manifest.json", ARCHIVE + "?hash=" + hash}));
  EXPECT_FALSE(has_range(archive_requests()[0]));
  EXPECT_EQ(archive_requests()[0].header("If-Range"), std::nullopt);
  EXPECT_EQ(app_.payloads(EVENT_DOWNLOAD_COMPLETE).at(0)["files_downloaded"],
            manifest_["files"].size());
}

TEST_F(PartialUpdates, WhileTheGameRunsTheFetchedEntriesAreStagedAndAppliedLater) {
  install_then_publish(version_one(), version_two());
  {
    testing::FakeClient game(world_.client_name());
    ASSERT_EQ(call("start_download"), Json(nullptr));
    EXPECT_EQ(call("has_staged_update"), Json(true));
    EXPECT_FALSE(fs::exists(world_.install_dir() / "data/d2/new.bin"));
  }
  const auto requests = archive_requests();
  EXPECT_TRUE(std::all_of(requests.begin(), requests.end(), has_range));
  app_.clear();
  ASSERT_EQ(call("apply_update"), Json(nullptr));
  expect_installed_as_published();
  EXPECT_EQ(to_wire(app_.payloads(EVENT_DOWNLOAD_COMPLETE).at(0)),
            R"({"success":true,"errors":[],"files_downloaded":4})");
  EXPECT_FALSE(fs::exists(world_.temp_dir()));
}

// A pause while the changed entries arrive stops their request as it stops the archive's: the
// connection closes, what arrived stays, "download-paused" says so, and the resume asks for the
// rest of the spans alone.
TEST_F(PartialUpdates, APauseKeepsTheEntriesThatArrivedAndTheResumeAsksForTheRest) {
  // Ten changed files of 14 to 17 kB: more than the 64 KiB after which progress is reported.
  ClientFiles second = version_one();
  for (int i = 30; i < 40; ++i) {
    const std::string path = "data/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin";
    second[path].content = bytes_of(second[path].content.size(), 400 + i);
  }
  install_then_publish(version_one(), second);
  // The directory comes whole; the entries' request is held after 100 kB, and once released
  // sends one more piece and closes: the paused transfer sends a known count of bytes.
  constexpr std::size_t HELD = 100'000;
  constexpr std::size_t PIECE = 8192;
  world_.server().set_fault(ARCHIVE, Fault{.piece_size = PIECE,
                                           .cut_after = HELD + PIECE,
                                           .stall_after = HELD,
                                           .times = 1,
                                           .after = 1});
  CommandReply reply = fail("not run");
  std::thread run([&] { reply = call("start_download"); });
  ASSERT_TRUE(world_.server().wait_for_stalls(1));
  ASSERT_TRUE(app_.wait_for(EVENT_DOWNLOAD_PROGRESS));  // 64 KiB of the held 100 kB are in
  ASSERT_EQ(call("pause_download"), Json(nullptr));
  world_.server().release_stalls();
  ASSERT_TRUE(app_.wait_for(EVENT_DOWNLOAD_PAUSED));
  EXPECT_EQ(app_.payloads(EVENT_DOWNLOAD_PAUSED), std::vector<Json>{Json({{"phase", "client"}})});
  // Nothing more is asked while paused.
  ASSERT_EQ(archive_requests().size(), 2U);
  const std::string first_ranges = *archive_requests()[1].header("Range");
  const std::size_t progress_before = client_progress().size();

  ASSERT_EQ(call("resume_download"), Json(nullptr));
  run.join();
  ASSERT_EQ(reply, Json(nullptr));
  expect_installed_as_published();
  EXPECT_EQ(app_.payloads(EVENT_DOWNLOAD_PAUSED).size(), 1U);

  // The bar goes on from what arrived before the pause, as a continued archive transfer's does.
  const auto progress = client_progress();
  ASSERT_GT(progress.size(), progress_before);
  const std::uint64_t kept = progress.back()["kept"];
  const std::uint64_t directory = archive_size() - index_offset();
  ASSERT_GT(kept, 65'535U);  // a report came before the pause
  for (std::size_t i = progress_before; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["kept"], kept);
  }
  EXPECT_EQ(progress.back()["received"], progress.back()["total"]);

  // One request after the resume, for exactly the spans less the bytes that had arrived; and
  // the server sent nothing else: the directory, the paused transfer's bytes (those it held, and
  // the piece after them unless the client, stopped while still reading them, had hung up)
  // and that answer.
  const auto requests = archive_requests();
  ASSERT_EQ(requests.size(), 3U);
  const std::string rest = testing::ranges_after(first_ranges, archive_size(), kept - directory);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(requests[2].header("Range"), rest);
  EXPECT_EQ(
      requests[2].header("If-Range"),
      testing::ContentServer::etag_of(read_file(world_.server().root() / "client/client.zip")));
  const std::uint64_t sent = world_.server().bytes_sent(ARCHIVE);
  const std::uint64_t expected =
      directory + HELD + testing::range_answer_size(rest, archive_size());
  EXPECT_TRUE(sent == expected || sent == expected + PIECE) << sent << " sent, " << expected;
}

// The room asked for is that of the changed entries: a disk too full for the whole archive still
// takes the update, and one too full for the entries fails before they are fetched.
TEST_F(PartialUpdates, TheRoomNeededIsThatOfTheChangedEntries) {
  struct Case {
    const char* name;
    std::uint64_t free;  // left on the disk before the update
    bool updated;
  };
  const std::vector<Case> cases = {{"room_for_the_entries_only", 160U << 10, true},
                                   {"room_for_neither", 8U << 10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_.reset();
    const fs::path disk_folder = world_.install_dir().parent_path();
    const testing::SmallFileSystem disk(disk_folder, std::uint64_t{2} << 20);
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    install_then_publish(version_one(), version_two());
    ASSERT_LT(c.free, archive_size());
    disk.fill("filler", c.free);

    const auto [reply, errors] = sync();
    if (c.updated) {
      EXPECT_EQ(reply, Json(nullptr)) << errors;
      EXPECT_EQ(errors, "");
      expect_installed_as_published();
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_TRUE(reply.error().starts_with("Not enough disk space in ")) << reply.error();
      EXPECT_NE(errors.find(FALLBACK + "Not enough disk space in "), std::string::npos) << errors;
      const auto requests = archive_requests();
      EXPECT_EQ(requests.size(), 1U) << "only the central directory";
    }
  }
}

using ArchiveResume = testing::SyncCommandTest;

const ClientFiles LARGE = {{"velm", {"#!/bin/sh\n", 0100755}},
                           {"data/big.bin", {bytes_of(400000, 1)}},
                           {"data/other.bin", {bytes_of(100000, 2)}}};

TEST_F(ArchiveResume, TheNextAttemptGoesOnWhereTheCutOneStopped) {
  const Json manifest = world_.publish_client(LARGE);
  const std::uint64_t size = manifest["archive"]["size"];
  const std::size_t cut = size * 8 / 10;
  world_.server().set_fault(ARCHIVE, Fault{.cut_after = cut, .times = 1});

  ASSERT_EQ(call("start_download"), Json(nullptr));
  EXPECT_EQ(world_.server().bytes_sent(ARCHIVE), size);
  std::vector<LoggedRequest> archive;
  for (const auto& r : world_.server().requests()) {
    if (r.target.starts_with(ARCHIVE)) archive.push_back(r);
  }
  ASSERT_EQ(archive.size(), 2U);
  EXPECT_EQ(archive[1].header("Range"), "bytes=" + std::to_string(cut) + "-");
  EXPECT_EQ(
      archive[1].header("If-Range"),
      testing::ContentServer::etag_of(read_file(world_.server().root() / "client/client.zip")));
  // The second transfer's progress counts its own bytes.
  EXPECT_EQ(client_progress().back()["total"], size - cut);
  EXPECT_EQ(client_progress().back()["received"], size - cut);
}

TEST_F(ArchiveResume, AFailedRunLeavesItsBytesForTheNextRunUnlessTheArchiveChanged) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "same");
    world_.reset();
    const Json manifest = world_.publish_client(LARGE);
    const std::uint64_t size = manifest["archive"]["size"];
    world_.server().set_fault(ARCHIVE, Fault{.cut_after = 50000, .times = 4});
    const auto failed = call("start_download");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Attempt 4: Stream error: ")) << failed.error();
    const std::uint64_t kept = fs::file_size(world_.temp_dir() / "client.zip");
    EXPECT_EQ(kept, 4U * 50000U);
    EXPECT_EQ(world_.server().bytes_sent(ARCHIVE), kept);

    world_.server().clear_log();
    if (changed) world_.server().set_fault(ARCHIVE, Fault{.etag = "\"republished\""});
    ASSERT_EQ(call("start_download"), Json(nullptr));
    EXPECT_EQ(world_.server().bytes_sent(ARCHIVE), changed ? size : size - kept);
    EXPECT_FALSE(fs::exists(world_.temp_dir()));
    EXPECT_EQ(read_file(world_.install_dir() / "data/big.bin"), LARGE.at("data/big.bin").content);
  }
}

}  // namespace
}  // namespace launcher
