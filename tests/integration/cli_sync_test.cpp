// The terminal front end over the synchronisation commands, as another program sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "commands/download/sync_lock.hpp"
#include "support/cli_fixture.hpp"
#include "support/sample_content.hpp"

namespace launcher {
namespace {

using testing::ChildProcess;
using testing::lines_of;

using CliSync = testing::CliSyncTest;

// Three runs share one install folder, and their order matters: the second finds what the first
// installed, and the third shows that an up-to-date client doesn't hide a failed manifest request.
TEST_F(CliSync, SyncSaysWhatItDidInPlainWords) {
  world_.publish_client({{"velm", {"program", 0100755}}, {"a.dat", {"a"}}, {"b.dat", {"b"}}});
  const auto config = config_file({{"linux", {{"OpenGL", world_.client_name()}}}});

  auto result = testing::run_child(cli(config, {"sync"}), env());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  // The count is that of the published files: velm, a.dat and b.dat.
  EXPECT_EQ(result.out, "Installed 3 files into " + world_.install_dir().string() + "\n");

  result = testing::run_child(cli(config, {"sync"}), env());
  EXPECT_EQ(result.out, "The client in " + world_.install_dir().string() + " is up to date.\n");

  world_.server().set_fault("/client/manifest.json", testing::Fault{.status = 500});
  result = testing::run_child(cli(config, {"sync"}), env());
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "Manifest fetch failed with status: 500 Internal Server Error\n");
}

TEST_F(CliSync, ASecondLauncherProcessWaitsForTheFirst) {
  world_.publish_client({{"velm", {"program", 0100755}}});
  const auto config = config_file({{"linux", {{"OpenGL", world_.client_name()}}}});
  // The test itself plays the first launcher by holding the lock on the same folder. The optional
  // allows the lock to be released midway, before the end of the scope.
  std::optional<commands::download::SyncLock> first(world_.install_dir());

  ChildProcess second(cli(config, {"invoke", "start_download"}), env());
  // Waiting for this line proves that the child has reached the lock. Without it, the empty
  // request list below could just mean that the child had not started yet.
  ASSERT_TRUE(second.wait_for_stderr("launcher: waiting for another synchronisation of " +
                                     world_.install_dir().string() + " to finish\n"));
  EXPECT_TRUE(world_.server().targets().empty());  // it has not begun its own work
  first.reset();

  const auto result = second.finish();
  EXPECT_EQ(result.exit_status, 0);
  // Only the last line is compared, so other output before the answer is allowed.
  EXPECT_EQ(lines_of(result.out).back(), R"({"ok":null})");
}

TEST_F(CliSync, ASessionPausesAndResumesTheSynchronisationItStarted) {
  // Incompressible, so the archive is as large.
  const std::string data = testing::incompressible_bytes(600'000, 1);
  world_.publish_client({{"velm", {"program", 0100755}}, {"data.bin", {data}}});
  const auto config = config_file({{"linux", {{"OpenGL", world_.client_name()}}}});
  // The first archive transfer stalls after 100,000 bytes, well short of the roughly 600,000 in
  // the archive, so the pause comes while the transfer is unfinished. The fault applies once,
  // which lets the continued request run to its end.
  world_.server().set_fault("/client/client.zip",
                            {.piece_size = 16384, .stall_after = 100'000, .times = 1});
  auto options = env();
  // The resume command is written later, so the session must not see the end of its input after
  // the first commands.
  options.keep_stdin_open = true;
  ChildProcess session(cli(config, {"session"}), options);
  ASSERT_TRUE(start_then_pause(session));
  EXPECT_EQ(world_.server().targets().size(), 2U);  // the manifest and the one archive request

  session.write_stdin(R"({"id":3,"cmd":"resume_download","args":{}})"
                      "\n");
  // The answer carries id 1, not 3: it belongs to the download that was paused, which completes
  // only after the resume.
  ASSERT_TRUE(session.wait_for_stdout(R"({"id":1,"ok":null})"));
  const auto result = session.finish();
  EXPECT_EQ(result.exit_status, 0) << result.err;

  const auto requests = world_.server().requests();
  // The third request is the continued archive; the manifest is not fetched again.
  ASSERT_EQ(requests.size(), 3U);
  const auto range = requests[2].header("Range");
  ASSERT_TRUE(range.has_value());
  // "bytes=0-" would ask for the whole archive, so it is ruled out: the kept bytes must count.
  EXPECT_TRUE(range->starts_with("bytes=") && *range != "bytes=0-") << *range;
  std::ifstream installed(world_.install_dir() / "data.bin", std::ios::binary);
  // Comparing the full content shows that the part kept before the pause and the part fetched
  // after it were joined at the right place.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(installed), {}), data);
}

TEST_F(CliSync, TheBarOfAContinuedTransferShowsTheWholeArchive) {
  // Incompressible, so the archive is as large.
  const std::string data = testing::incompressible_bytes(600'000, 2);
  world_.publish_client({{"velm", {"program", 0100755}}, {"data.bin", {data}}});
  const auto config = config_file({{"linux", {{"OpenGL", world_.client_name()}}}});
  // The first transfer is cut; the second attempt continues it with a range request.
  world_.server().set_fault("/client/client.zip", {.cut_after = 300'000, .times = 1});
  const auto result = testing::run_child(cli(config, {"sync"}), env());
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // Makes sure that the transfer was really continued; a restart from the beginning would make the
  // checks on the bar meaningless.
  ASSERT_TRUE(world_.server().requests().back().header("Range").has_value());

  // Every client line is "client [...] P%  DONE / TOTAL  RATE/s": one total, and the bar goes
  // on from the kept bytes instead of starting again.
  std::set<std::string> totals;
  std::vector<double> percents;
  for (const auto& line : lines_of(result.err)) {
    if (!line.starts_with("client ")) continue;
    const auto slash = line.find(" / ");
    // The total lies between " / " and the next two spaces. In "client [...] 50%  3 MB / 6 MB  1
    // MB/s" that gives "6 MB"; the slash of the rate has no spaces around it and is not found.
    totals.insert(line.substr(slash + 3, line.find("  ", slash + 3) - slash - 3));
    // stod skips the space after the bracket and stops at the percent sign, giving 50 for the same
    // line.
    percents.push_back(std::stod(line.substr(line.find(']') + 1)));
  }
  // Exactly one total also means that at least one client line was seen, without which the order
  // check below would pass on an empty list.
  EXPECT_EQ(totals.size(), 1U) << result.err;
  // Equal neighbours are allowed, so a repeated percentage passes, but a step back fails.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << result.err;
}

// The cases go from the outside in: no entry for this platform, a table that is no object, a
// client whose value is not text, and a path that climbs out of the install folder. A value of the
// wrong type, such as 5, is reported like a missing client.
TEST_F(CliSync, StartGameChecksTheClientTable) {
  struct Case {
    Json clients;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"windows", {{"OpenGL", "velm.exe"}}}}, "CLIENTS not configured for this platform"},
      {"velm", "CLIENTS config is not an object"},
      {{{"linux", {{"OpenGL", 5}}}}, "Client 'OpenGL' not found in config"},
      {{{"linux", {{"OpenGL", "../../bin/true"}}}},
       "Client executable path leaves the install directory: ../../bin/true"},
  };
  for (const auto& c : cases) {
    const auto result = testing::run_child(
        cli(config_file(c.clients), {"invoke", "start_game", R"({"clientName":"OpenGL"})"}), env());
    EXPECT_EQ(result.exit_status, 1);
    // The expected line is built with to_wire, so the test fixes the content of the error without
    // spelling out its JSON form.
    EXPECT_EQ(result.out, to_wire(Json{{"error", c.error}}) + "\n");
  }
}

}  // namespace
}  // namespace launcher
