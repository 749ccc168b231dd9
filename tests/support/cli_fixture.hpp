#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/child_process.hpp"
#include "support/sync_fixture.hpp"
#include "support/temp_dir.hpp"

namespace launcher::testing {

// A test of the real velmora-cli process against the SyncWorld: its configuration points at
// the test server and its environment at the world's data folders.
class CliSyncTest : public SyncCommandTest {
 protected:
  // A configuration file like the built-in one: "S3_CDN_URL" at the server's client folder,
  // `clients` as "CLIENTS", and the members of `extra` besides. Returns its path.
  std::string config_file(const Json& clients, const Json& extra = Json::object());

  // The command line that runs velmora-cli with `config` and `args`.
  static std::vector<std::string> cli(const std::string& config, std::vector<std::string> args);

  ChildOptions env() const;

  // Starts the sync in `session` (a "session" run with its standard input open), waits until
  // the server holds its transfer and a progress event came, pauses, releases the hold, and
  // waits for "download-paused". Fails with what did not come.
  ::testing::AssertionResult start_then_pause(ChildProcess& session);

  TempDir config_dir_;
};

}  // namespace launcher::testing
