#include "support/cli_fixture.hpp"

namespace launcher::testing {

std::string CliSyncTest::config_file(const Json& clients, const Json& extra) {
  Json config = {{"S3_CDN_URL", {{"linux", world_.server().base_url() + "/client"}}},
                 {"CLIENTS", clients}};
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

}  // namespace launcher::testing
