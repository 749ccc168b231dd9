#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/command_handler.hpp"
#include "base/json.hpp"
#include "commands/command_table.hpp"
#include "support/content_server.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"

namespace launcher::testing {

// One client file to publish: its bytes and Unix mode. A link (mode 0120000 and permissions)
// holds its target as content; a path ending in "/" is a folder. Only regular files are listed
// in the manifest.
struct ClientFile {
  std::string content;
  std::uint32_t mode = 0100644;
};
using ClientFiles = std::map<std::string, ClientFile>;

struct PublishOptions {
  std::string archive_name = "client.zip";
  std::uint32_t version = 1;
  // Files listed in the manifest as given here instead of as the archive holds them.
  std::map<std::string, Json> manifest_overrides{};
  // Writes "archive_index" (the central directory's offset, length and MD5), as publishers do
  // that let launchers fetch single entries.
  bool archive_index = false;
  ZipCompression compression = ZipCompression::Deflate;
};

// The "archive_index" value of a ZIP archive's bytes.
Json archive_index_of(std::string_view archive);

// What a test synchronises against: one content server for the whole test program, CONFIG
// pointing at it (client files under /client, the HD map under /hdmap), XDG_DATA_HOME and HOME
// in a temporary folder, and a client executable name of this program's own, so that tests
// running side by side never see each other's fake clients.
class SyncWorld {
 public:
  // Sets everything up on first use; call it before the test starts any thread.
  static SyncWorld& get();

  ContentServer& server() { return server_; }
  const std::string& client_name() const { return client_name_; }
  std::filesystem::path install_dir() const;
  std::filesystem::path temp_dir() const;
  std::filesystem::path home() const { return home_.path(); }

  // Writes client/manifest.json and the archive (Deflate, modes kept); returns the manifest.
  Json publish_client(const ClientFiles& files, const PublishOptions& options = {});
  // Writes hdmap/latest.json and hdmap/<rev>/<name> for every file.
  void publish_hdmap(const std::string& rev, const std::map<std::string, std::string>& files);

  // A clean slate for the next test: no installation, no faults, an empty request log, no
  // staged update.
  void reset();

 private:
  SyncWorld();

  TempDir home_;
  ContentServer server_;
  std::string client_name_;
};

// A process that the system lists under the client's name while it lives.
class FakeClient {
 public:
  explicit FakeClient(const std::string& name);
  FakeClient(const FakeClient&) = delete;
  FakeClient& operator=(const FakeClient&) = delete;
  ~FakeClient();

  // Ends the process and waits until it is gone.
  void stop();
  // Ends the process but leaves it unreaped: a zombie that still bears the name in the process
  // list until stop() or the destructor reaps it.
  void exit_unreaped() const;
  pid_t pid() const { return pid_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};

std::string md5_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// A test that drives the launcher's commands through the handler, as the page does, in a clean
// SyncWorld.
class SyncCommandTest : public ::testing::Test {
 protected:
  SyncCommandTest();

  // Calls a command and waits for its answer.
  [[nodiscard]] CommandReply call(const std::string& name, Json args = Json::object());

  std::vector<std::string> event_names() const;
  std::vector<Json> client_progress() const;
  std::vector<std::string> client_targets() const;
  std::size_t requests_for(const std::string& prefix) const;

  SyncWorld& world_;
  RecordingApp app_;
  TaskRunner tasks_;
  CommandHandler handler_{app_, tasks_, commands::launcher_commands()};
};

}  // namespace launcher::testing
