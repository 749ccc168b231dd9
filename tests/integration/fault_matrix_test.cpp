// Faults the installation must survive, with the real velmora-cli against the test content
// server: the process killed at each point of a synchronisation, the disk filling up at each
// point, and synchronisations started at the same time. Every fault is made to happen at a known
// point (a transfer held by the server, an opening of a file held by the system, a small file
// system filled up), never by waiting for time to pass.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>

#include "downloader/hdmap/hdmap_sync.hpp"
#include "support/cli_fixture.hpp"
#include "support/open_gate.hpp"
#include "support/small_file_system.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ChildResult;
using testing::ClientFiles;
using testing::Fault;
using testing::read_file;

using HdmapFiles = std::map<std::string, std::string>;

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Files that do not compress, so the archive is as large as what it holds. From V1 to V2
// "b.dat" grows, "new.dat" comes in, and every file changes.
const ClientFiles V1 = {{"a.dat", {noise(4096, 1)}},
                        {"b.dat", {noise(4096, 2)}},
                        {"c.dat", {noise(4096, 3)}},
                        {"d.dat", {noise(4096, 4)}},
                        {"velm", {"#!/bin/sh\necho v1\n", 0100755}}};
const ClientFiles V2 = {
    {"a.dat", {noise(4096, 11)}},   {"b.dat", {noise(65536, 12)}},
    {"c.dat", {noise(4096, 13)}},   {"d.dat", {noise(4096, 14)}},
    {"new.dat", {noise(4096, 15)}}, {"velm", {"#!/bin/sh\necho v2\n", 0100755}}};
const HdmapFiles R1 = {
    {"h1.dat", noise(4096, 21)}, {"h2.dat", noise(4096, 22)}, {"h3.dat", noise(4096, 23)}};
const HdmapFiles R2 = {
    {"h1.dat", noise(4096, 31)}, {"h2.dat", noise(65536, 32)}, {"h3.dat", noise(4096, 33)}};

constexpr std::size_t STALL_AT = 16384;  // body bytes sent before a held transfer stops

class FaultMatrix : public testing::CliSyncTest {
 protected:
  FaultMatrix()
      : config_(config_file({{"linux", {{"OpenGL", world_.client_name()}}}},
                            {{"HDMAP_CDN_URL", world_.server().base_url() + "/hdmap"}})) {}

  fs::path hdmap_dir() const { return downloader::hdmap_folder(world_.install_dir()); }

  std::unique_ptr<ChildProcess> start(std::vector<std::string> args,
                                      const testing::ChildOptions& options) const {
    return std::make_unique<ChildProcess>(cli(config_, std::move(args)), options);
  }
  ChildResult sync() const { return start({"sync"}, env())->finish(); }

  // A clean slate with V1 and R1 installed, then V2 and R2 published.
  void install_first_version() {
    world_.publish_client(V1);
    world_.publish_hdmap("r1", R1);
    const auto installed = sync();
    ASSERT_EQ(installed.exit_status, 0) << installed.err;
    world_.publish_client(V2);
    world_.publish_hdmap("r2", R2);
    world_.server().clear_log();
  }

  // Anything in the temporary folder, and ".part" files anywhere in the installation.
  std::vector<std::string> stray_files() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(world_.temp_dir(), ec), end; !ec && it != end;
         it.increment(ec)) {
      found.push_back("temp/" + fs::relative(it->path(), world_.temp_dir()).string());
    }
    for (fs::recursive_directory_iterator it(world_.install_dir(), ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().extension() == ".part") {
        found.push_back(fs::relative(it->path(), world_.install_dir()).string());
      }
    }
    return found;
  }

  // What a run left behind, in a few words for the test's output.
  std::string describe_state() const {
    const auto matching = [](const fs::path& dir, const auto& files, const auto& content_of) {
      int n = 0;
      for (const auto& [path, file] : files) {
        std::error_code ec;
        n += fs::is_regular_file(dir / path, ec) && read_file(dir / path) == content_of(file);
      }
      return std::to_string(n) + "/" + std::to_string(files.size());
    };
    std::string text =
        "client files of V2: " +
        matching(world_.install_dir(), V2, [](const testing::ClientFile& f) { return f.content; }) +
        ", HD map files of r2: " +
        matching(hdmap_dir(), R2, [](const std::string& s) { return s; });
    std::error_code ec;
    const auto marker = hdmap_dir() / downloader::HDMAP_MARKER;
    text += ", marker: " + (fs::exists(marker, ec) ? read_file(marker) : std::string("none"));
    for (const auto& stray : stray_files()) {
      std::error_code size_error;
      const auto size =
          fs::file_size(stray.starts_with("temp/") ? world_.temp_dir().parent_path() / stray
                                                   : world_.install_dir() / stray,
                        size_error);
      text += ", " + stray + " (" + std::to_string(size_error ? 0 : size) + " bytes)";
    }
    return text;
  }

  // The installation holds exactly V2 and R2, marked complete, with nothing left over.
  void expect_second_version() const {
    for (const auto& [path, file] : V2) {
      EXPECT_EQ(read_file(world_.install_dir() / path), file.content) << path;
    }
    for (const auto& [name, content] : R2) {
      EXPECT_EQ(read_file(hdmap_dir() / name), content) << name;
    }
    EXPECT_EQ(read_file(hdmap_dir() / downloader::HDMAP_MARKER), R"({"rev":"r2"})");
    EXPECT_EQ(stray_files(), std::vector<std::string>());
  }

  std::string config_;
};

std::string stdin_line(const Json& request) { return to_wire(request) + "\n"; }

// A run stopped with SIGKILL somewhere in the middle; the next run repairs whatever it left.
TEST_F(FaultMatrix, KilledAtAnyPointTheNextRunEndsWithTheRightFilesAndNothingLeftOver) {
  // What a row sets up and starts; it returns once the process is held at its point.
  struct Held {
    std::unique_ptr<ChildProcess> process;
    std::unique_ptr<testing::OpenGate> gate{};
    std::string skipped{};
  };
  auto held_in_transfer = [this](const std::string& path) {
    world_.server().set_fault(path, Fault{.stall_after = STALL_AT, .times = 1});
    Held held{start({"sync"}, env())};
    EXPECT_TRUE(world_.server().wait_for_stalls()) << path << " was never held";
    return held;
  };
  // The extraction is held as it opens "new.dat", the one file only the archive brings: every
  // file before it in the archive is written, every one after it is not. False: no gate here.
  auto gate_new_file = [this](Held& held) {
    held.gate = std::make_unique<testing::OpenGate>(world_.install_dir(), "new.dat");
    held.skipped = held.gate->unavailable();
    return held.skipped.empty();
  };
  struct Point {
    const char* name;
    std::function<Held()> reach;
  };
  const std::vector<Point> points = {
      {"the archive download", [&] { return held_in_transfer("/client/client.zip"); }},
      {"the extraction",
       [&] {
         Held held;
         if (!gate_new_file(held)) return held;
         held.process = start({"sync"}, env());
         EXPECT_TRUE(held.gate->wait_until_held()) << "the extraction never reached new.dat";
         return held;
       }},
      {"the HD map synchronisation", [&] { return held_in_transfer("/hdmap/r2/h2.dat"); }},
      {"apply_update",
       [&] {
         // Staged while the game runs, then installed once it has closed, in one session.
         auto options = env();
         options.keep_stdin_open = true;
         testing::FakeClient game(world_.client_name());
         auto session = start({"session"}, options);
         session->write_stdin(stdin_line({{"id", 1}, {"cmd", "start_download"}}));
         EXPECT_TRUE(session->wait_for_stdout(R"({"id":1,"ok":null})"));
         EXPECT_TRUE(fs::exists(world_.temp_dir() / "client.zip")) << "nothing was staged";
         game.stop();
         Held held{std::move(session)};
         if (!gate_new_file(held)) return held;
         held.process->write_stdin(stdin_line({{"id", 2}, {"cmd", "apply_update"}}));
         EXPECT_TRUE(held.gate->wait_until_held()) << "apply_update never reached new.dat";
         return held;
       }},
  };

  std::vector<std::string> skipped;
  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    world_.reset();
    install_first_version();
    Held held = point.reach();
    if (!held.skipped.empty()) {
      skipped.push_back(std::string(point.name) + ": " + held.skipped);
      continue;
    }
    held.process->send_signal(SIGKILL);
    EXPECT_EQ(held.process->finish().exit_status, -1) << "it ended before it was killed";
    held.gate.reset();
    world_.server().release_stalls();
    world_.server().clear_faults();
    std::printf("killed during %s, left: %s\n", point.name, describe_state().c_str());

    const auto next = sync();
    EXPECT_EQ(next.exit_status, 0) << next.err;
    expect_second_version();
  }
  if (!skipped.empty()) GTEST_SKIP() << "not tried here: " << ::testing::PrintToString(skipped);
}

// The disk fills up while a run writes; the run stops at once with the disk-space error instead
// of fetching again, what it had not replaced yet is as it was, and once there is room again
// the next run completes.
TEST_F(FaultMatrix, AFullDiskEndsTheRunAtOnceAndLeavesWhatItHadNotReplaced) {
  struct Row {
    const char* name;
    fs::path mount;       // the folder that gets a small file system of its own
    std::string stalled;  // the transfer during which the disk fills up
    bool run_fails;       // false: the HD map's failure only goes to standard error
    std::string error;    // the start of the run's error, or of its standard-error line
    std::vector<std::string> not_yet_replaced;  // still holding V1 or R1
  };
  const fs::path install = world_.install_dir();
  const fs::path hdmap = hdmap_dir();
  const std::vector<Row> rows = {
      {"the archive download",
       world_.temp_dir(),
       "/client/client.zip",
       true,
       "Not enough disk space in " + world_.temp_dir().string() + ": ",
       {"a.dat", "b.dat", "c.dat", "d.dat", "velm", "data/hdmap/h1.dat"}},
      // The extraction rewrites the files in archive order: "a.dat" fits in the blocks its
      // old copy frees, the grown "b.dat" does not.
      {"the extraction",
       install,
       "/client/client.zip",
       true,
       "Not enough disk space in " + install.string() + ": ",
       {"c.dat", "d.dat", "velm", "data/hdmap/h1.dat"}},
      // The HD map writes each file beside its old copy, several at once: "h2.dat" cannot be
      // written, and whichever transfer meets the full disk first names its file.
      {"the HD map synchronisation",
       hdmap,
       "/hdmap/r2/h2.dat",
       false,
       ": Not enough disk space in " + hdmap.string() + ": ",
       {"data/hdmap/h2.dat"}},
  };
  // What a file of the installation held in the first version.
  const auto first_version = [](const std::string& path) {
    constexpr std::string_view HDMAP = "data/hdmap/";
    return path.starts_with(HDMAP) ? R1.at(path.substr(HDMAP.size())) : V1.at(path).content;
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    world_.reset();
    const testing::SmallFileSystem disk(row.mount, std::uint64_t{512} * 1024);
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    install_first_version();
    world_.server().set_fault(row.stalled, Fault{.stall_after = STALL_AT, .times = 1});

    auto run = start({"sync"}, env());
    ASSERT_TRUE(world_.server().wait_for_stalls()) << row.stalled << " was never held";
    const auto filled = disk.fill("filler");
    world_.server().release_stalls();
    const auto result = run->finish();
    std::printf("disk full during %s (%llu bytes of filler), left: %s\n", row.name,
                static_cast<unsigned long long>(filled), describe_state().c_str());

    const auto lines = testing::lines_of(result.err);
    if (row.run_fails) {
      EXPECT_EQ(result.exit_status, 1);
      ASSERT_FALSE(lines.empty());
      EXPECT_TRUE(lines.back().starts_with(row.error)) << result.err;
      EXPECT_TRUE(lines.back().ends_with(" free")) << result.err;
    } else {
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_NE(result.err.find("hdmap: update failed (will retry next launch): "),
                std::string::npos)
          << result.err;
      EXPECT_NE(result.err.find(row.error), std::string::npos) << result.err;
      EXPECT_FALSE(fs::exists(hdmap / downloader::HDMAP_MARKER));
    }
    EXPECT_EQ(requests_for(row.stalled), 1U) << "fetched again on a full disk";
    for (const auto& path : row.not_yet_replaced) {
      EXPECT_EQ(read_file(install / path), first_version(path)) << path;
    }

    std::error_code ignored;
    fs::remove(row.mount / "filler", ignored);
    const auto with_room = sync();
    EXPECT_EQ(with_room.exit_status, 0) << with_room.err;
    expect_second_version();
  }
}

// Two terminal synchronisations and a session at once: each waits for the one before, each
// answers success, and the archive is fetched and installed once.
TEST_F(FaultMatrix, SynchronisationsStartedTogetherTakeTurns) {
  install_first_version();
  world_.server().set_fault("/client/client.zip", Fault{.stall_after = STALL_AT, .times = 1});
  auto first = start({"sync"}, env());
  ASSERT_TRUE(world_.server().wait_for_stalls());

  auto second = start({"sync"}, env());
  auto session_options = env();
  session_options.stdin_text = stdin_line({{"id", 1}, {"cmd", "start_download"}});
  auto session = start({"session"}, session_options);
  const std::string waiting = "launcher: waiting for another synchronisation of " +
                              world_.install_dir().string() + " to finish\n";
  ASSERT_TRUE(second->wait_for_stderr(waiting));
  ASSERT_TRUE(session->wait_for_stderr(waiting));
  world_.server().release_stalls();

  const auto first_done = first->finish();
  const auto second_done = second->finish();
  const auto session_done = session->finish();
  EXPECT_EQ(first_done.exit_status, 0) << first_done.err;
  EXPECT_EQ(first_done.out, "Installed 6 files into " + world_.install_dir().string() + "\n");
  EXPECT_EQ(second_done.exit_status, 0) << second_done.err;
  EXPECT_EQ(second_done.out,
            "The client in " + world_.install_dir().string() + " is up to date.\n");
  EXPECT_EQ(session_done.exit_status, 0) << session_done.err;
  EXPECT_EQ(testing::lines_of(session_done.out).back(), R"({"id":1,"ok":null})");
  EXPECT_EQ(requests_for("/client/client.zip"), 1U);
  EXPECT_EQ(requests_for("/hdmap/r2/"), R2.size());
  expect_second_version();
}

}  // namespace
}  // namespace launcher
