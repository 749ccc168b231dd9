/*
 * Builds the configuration, command line and environment for velmora-cli runs, and drives a
 * session into a paused download. The pause sequence relies on the server holding a transfer, so a
 * test has to set a stalling fault before it calls start_then_pause().
 */
#include "support/cli_fixture.hpp"

namespace launcher::testing {

std::string CliSyncTest::config_file(const Json& clients, const Json& extra) {
  Json config = {{"S3_CDN_URL", {{"linux", world_.server().base_url() + "/client"}}},
                 {"CLIENTS", clients}};
  // Applied last, so a member of `extra` replaces a default of the same name.
  config.update(extra);
  write_file(config_dir_.path() / "config.json", to_wire(config));
  return (config_dir_.path() / "config.json").string();
}

std::vector<std::string> CliSyncTest::cli(const std::string& config,
                                          std::vector<std::string> args) {
  args.insert(args.begin(), {VELMORA_CLI_PATH, "--config", config});
  return args;
}

ChildOptions CliSyncTest::env() const {
  ChildOptions options;
  options.env["XDG_DATA_HOME"] = (world_.home() / "data").string();
  options.env["HOME"] = world_.home().string();
  return options;
}

::testing::AssertionResult CliSyncTest::start_then_pause(ChildProcess& session) {
  session.write_stdin(R"({"id":1,"cmd":"start_download","args":{}})"
                      "\n");
  if (!world_.server().wait_for_stalls(1)) return ::testing::AssertionFailure() << "no hold";
  if (!session.wait_for_stdout(R"({"event":"download-progress")")) {
    return ::testing::AssertionFailure() << "no progress before the pause";
  }
  session.write_stdin(R"({"id":2,"cmd":"pause_download","args":{}})"
                      "\n");
  if (!session.wait_for_stdout(R"({"id":2,"ok":null})")) {
    return ::testing::AssertionFailure() << "pause_download did not answer";
  }
  // Released only after the pause was answered; an earlier release could let the transfer finish
  // before the pause took hold.
  world_.server().release_stalls();
  if (!session.wait_for_stdout(R"({"event":"download-paused","payload":{"phase":"client"}})")) {
    return ::testing::AssertionFailure() << "no download-paused";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace launcher::testing
