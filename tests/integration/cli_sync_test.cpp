// The terminal front end over the synchronisation commands, as another program sees it.
#include <gtest/gtest.h>

#include "commands/download/sync_lock.hpp"
#include "support/cli_fixture.hpp"

namespace launcher {
namespace {

using testing::ChildProcess;
using testing::lines_of;

using CliSync = testing::CliSyncTest;

TEST_F(CliSync, SyncSaysWhatItDidInPlainWords) {
  world_.publish_client({{"velm", {"program", 0100755}}, {"a.dat", {"a"}}, {"b.dat", {"b"}}});
  const auto config = config_file({{"linux", {{"OpenGL", world_.client_name()}}}});

  auto result = testing::run_child(cli(config, {"sync"}), env());
  EXPECT_EQ(result.exit_status, 0) << result.err;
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
  std::optional<commands::download::SyncLock> first(world_.install_dir());

  ChildProcess second(cli(config, {"invoke", "start_download"}), env());
  ASSERT_TRUE(second.wait_for_stderr("launcher: waiting for another synchronisation of " +
                                     world_.install_dir().string() + " to finish\n"));
  EXPECT_TRUE(world_.server().targets().empty());  // it has not begun its own work
  first.reset();

  const auto result = second.finish();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(lines_of(result.out).back(), R"({"ok":null})");
}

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
    EXPECT_EQ(result.out, to_wire(Json{{"error", c.error}}) + "\n");
  }
}

}  // namespace
}  // namespace launcher
