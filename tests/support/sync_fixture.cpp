/*
 * Gives sync tests a temporary home, a file server with published content and a fixture that calls
 * commands against them. The single SyncWorld points the environment and the configuration at its
 * own home and server when first used; publish_client() and publish_hdmap() then put content and
 * manifests on that server. SyncCommandTest resets this world before each test and reads the
 * outcome from recorded events and the server's request log. FakeClient stands apart: it runs a
 * copy of /bin/sleep under a chosen name until it is killed.
 */
#include "support/sync_fixture.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "base/events.hpp"
#include "commands/config/config.hpp"
#include "commands/download/staged_update.hpp"
#include "downloader/digest/md5.hpp"
#include "downloader/digest/sha256.hpp"
#include "downloader/zip/central_directory.hpp"
#include "support/zip_writer.hpp"

namespace launcher::testing {

namespace fs = std::filesystem;

std::string md5_hex(std::string_view bytes) {
  auto md5 = downloader::Md5::start().value();
  md5.update(std::as_bytes(std::span(bytes)));
  return md5.finish().value();
}

std::string sha256_hex(std::string_view bytes) {
  auto sha256 = downloader::Sha256::start().value();
  sha256.update(std::as_bytes(std::span(bytes)));
  return sha256.finish().value();
}

// Describes the tail of the archive, from the central directory to the last byte. If the directory
// starts at 900 in an archive of 1,000 bytes, the offset is 900, the size 100, and the hash is the
// MD5 of those last 100 bytes.
Json archive_index_of(std::string_view archive) {
  const auto end = downloader::zip::read_directory_end(
      std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()), 0);
  if (!end) throw std::runtime_error(end.error());
  const std::uint64_t offset = end->offset;
  return {{"offset", offset},
          {"size", archive.size() - offset},
          {"hash", md5_hex(archive.substr(offset))}};
}

SyncWorld& SyncWorld::get() {
  static SyncWorld world;
  return world;
}

SyncWorld::SyncWorld() {
  std::random_device random;
  // The suffix has five digits, 10000 to 99999, which makes it unlikely that two test runs at the
  // same time share a client name.
  client_name_ = "velm" + std::to_string(10000 + random() % 90000);
  // The final 1 replaces a value that is already set, so that paths derived from these variables
  // stay inside the temporary home.
  setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
  setenv("HOME", home_.path().c_str(), 1);
  const Json config = {
      {"S3_CDN_URL", {{"linux", server_.base_url() + "/client"}}},
      {"HDMAP_CDN_URL", server_.base_url() + "/hdmap"},
      {"CLIENTS", {{"linux", {{"OpenGL", client_name_}}}}},
  };
  commands::config::init_config_from(to_wire(config));
}

fs::path SyncWorld::install_dir() const { return home_.path() / "data" / "Velmora" / "velm"; }
fs::path SyncWorld::temp_dir() const { return home_.path() / "data" / "Velmora" / "temp"; }

Json SyncWorld::publish_client(const ClientFiles& files, const PublishOptions& options) {
  const fs::path archive = server_.root() / "client" / options.archive_name;
  fs::create_directories(archive.parent_path());
  ZipWriter zip(archive);
  Json listed = Json::object();
  for (const auto& [path, file] : files) {
    // Folders and links go into the archive only; the manifest's "files" lists regular files,
    // unless an override adds more.
    if (path.ends_with('/')) {
      zip.add_directory(path);
      continue;
    }
    // The mask keeps the file type bits of a Unix mode, and 0120000 is the type of a symbolic
    // link: 0120777 passes, 0100755 does not. The content is then the link's target.
    if ((file.mode & 0170000) == 0120000) {
      zip.add_symlink(path, file.content);
      continue;
    }
    ZipEntryOptions entry;
    entry.name = path;
    entry.compression = options.compression;
    entry.external_attributes = unix_attributes(file.mode);
    zip.add(entry, file.content);
    listed[path] = {{"size", file.content.size()}, {"hash", md5_hex(file.content)}};
  }
  zip.finish();
  // Applied last, so an override can replace a true entry, or list a file that the archive does
  // not hold.
  for (const auto& [path, entry] : options.manifest_overrides) listed[path] = entry;
  // The archive is read back after finish(), so that size, hash and index describe the file as the
  // server will send it.
  const std::string bytes = read_file(archive);
  Json manifest = {
      {"version", options.version},
      {"files", listed},
      {"archive",
       {{"name", options.archive_name}, {"size", bytes.size()}, {"hash", md5_hex(bytes)}}}};
  if (options.archive_index) manifest["archive_index"] = archive_index_of(bytes);
  server_.put("client/manifest.json", to_wire(manifest));
  return manifest;
}

void SyncWorld::publish_hdmap(const std::string& rev,
                              const std::map<std::string, std::string>& files) {
  Json listed = Json::object();
  for (const auto& [name, content] : files) {
    listed[name] = {{"size", content.size()}, {"hash", md5_hex(content)}};
    server_.put(fmt::format("hdmap/{}/{}", rev, name), content);
  }
  server_.put("hdmap/latest.json", to_wire(Json{{"rev", rev}, {"files", listed}}));
}

// The world outlives each test, so files, server faults, logged requests and a staged update would
// otherwise carry over into the next one.
void SyncWorld::reset() {
  std::error_code ignored;
  fs::remove_all(home_.path() / "data", ignored);
  fs::remove_all(server_.root() / "client", ignored);
  fs::remove_all(server_.root() / "hdmap", ignored);
  server_.clear_faults();
  server_.clear_log();
  commands::download::discard_staged_update();
}

FakeClient::FakeClient(const std::string& name) {
  const fs::path program = dir_.path() / name;
  fs::copy_file("/bin/sleep", program);
  // The pipe closes on exec: reading it to its end waits until the child bears the name.
  int exec_done[2];
  if (pipe2(exec_done, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    execl(program.c_str(), program.c_str(), "600", static_cast<char*>(nullptr));
    // _exit leaves out the exit handlers copied from the parent. It also closes the pipe, so the
    // parent's wait ends even when exec fails.
    _exit(127);
  }
  // The parent must close its own write end first, or the read below would never reach the end of
  // the pipe.
  close(exec_done[1]);
  char ignored = 0;
  for (;;) {
    const ssize_t got = read(exec_done[0], &ignored, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
  }
  close(exec_done[0]);
}

FakeClient::~FakeClient() { stop(); }

void FakeClient::stop() {
  // Makes a second call harmless. It also keeps -1 away from kill, which would signal every
  // process this user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// WNOWAIT waits for the end of the child but leaves it as a zombie, so its pid still exists. pid_
// stays set, and stop() reaps it later.
void FakeClient::exit_unreaped() const {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

SyncCommandTest::SyncCommandTest() : world_(SyncWorld::get()) { world_.reset(); }

CommandReply SyncCommandTest::call(const std::string& name, Json args) {
  CommandReply reply = call_and_wait(handler_, name, std::move(args));
  // An unknown command fails the test here, so a misspelt name cannot pass for an error that the
  // test expects.
  EXPECT_TRUE(reply || reply.error() != CommandHandler::unknown_command_error(name)) << name;
  return reply;
}

std::vector<std::string> SyncCommandTest::event_names() const {
  std::vector<std::string> names;
  for (const auto& event : app_.events()) names.push_back(event.name);
  return names;
}

std::vector<Json> SyncCommandTest::client_progress() const {
  std::vector<Json> out;
  for (const auto& payload : app_.payloads(EVENT_DOWNLOAD_PROGRESS)) {
    if (payload["phase"] == "client") out.push_back(payload);
  }
  return out;
}

std::vector<std::string> SyncCommandTest::client_targets() const {
  std::vector<std::string> out;
  for (const auto& target : world_.server().targets()) {
    if (target.starts_with("/client/")) out.push_back(target);
  }
  return out;
}

std::size_t SyncCommandTest::requests_for(const std::string& prefix) const {
  std::size_t n = 0;
  // Counts by the start of the target: "/client/" covers the manifest and the archives alike,
  // "/client/manifest.json" the manifest alone.
  for (const auto& target : world_.server().targets()) n += target.starts_with(prefix) ? 1 : 0;
  return n;
}

}  // namespace launcher::testing
