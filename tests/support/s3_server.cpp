/*
 * Runs s3rver under node as a child process and learns what it stored from its log. start() checks
 * that both programs are there, and launch() starts the child and takes the port from its output.
 * writes() stores a marker object, waits for the marker's log line and then parses the output from
 * seen_, where the previous successful call stopped.
 */
#include "support/s3_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <regex>

#include "publish/s3_client.hpp"
#include "publish/s3_operations.hpp"

namespace launcher::testing {
namespace {

namespace fs = std::filesystem;

const fs::path PROGRAM =
    fs::path(VELMORA_SOURCE_DIR) / "tests/s3server/node_modules/s3rver/bin/s3rver.js";
constexpr std::string_view LISTENING = "S3rver listening on 127.0.0.1:";

// The program `name` as the shell would find it on PATH; empty when it is not there.
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    // Without a further colon, find gives npos: substr then takes the whole rest as the last
    // folder, and the loop ends after it. "/a:/b" tries /a first and then /b.
    const std::size_t colon = dirs.find(':');
    const fs::path candidate = fs::path(dirs.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return {};
}

std::string without_colours(const std::string& text) {
  // Matches an escape byte, "[", digits or semicolons and a closing "m", as in ESC[32m.
  static const std::regex ESCAPES("\x1b\\[[0-9;]*m");
  return std::regex_replace(text, ESCAPES, "");
}

}  // namespace

std::optional<std::string> S3Server::unavailable() {
  std::error_code error;
  if (!fs::is_regular_file(PROGRAM, error)) {
    return fmt::format(
        "s3rver is not installed in tests/s3server (scripts/install-deps.sh "
        "installs it with npm ci)");
  }
  if (on_path("node").empty()) return "node is not installed";
  return std::nullopt;
}

Result<std::unique_ptr<S3Server>> S3Server::start() {
  if (auto why = unavailable()) return fail(*why);
  std::unique_ptr<S3Server> server(new S3Server());
  if (auto ok = server->launch(0); !ok) return fail(ok.error());
  return server;
}

Status S3Server::launch(int port) {
  ChildOptions options;
  options.env["FORCE_COLOR"] = "0";
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{on_path("node"), PROGRAM.string(), "--directory",
                               data_.path().string(), "--address", "127.0.0.1", "--port",
                               std::to_string(port), "--configure-bucket", BUCKET},
      options);
  if (!process_->wait_for_stdout(LISTENING)) {
    return fail("s3rver did not start: " + process_->output_so_far().err);
  }
  const std::string& out = process_->output_so_far().out;
  // start() asks for port 0, which lets the system choose, so the real port is known only from the
  // digits that follow LISTENING.
  port_ = std::stoi(out.substr(out.find(LISTENING) + LISTENING.size()));
  // A new process begins a new log, so an offset into an earlier one would not fit it.
  seen_ = 0;
  return {};
}

S3Server::~S3Server() {
  if (process_) process_->send_signal(SIGTERM);
}

bool S3Server::wait_for_log(std::string_view text) { return process_->wait_for_stdout(text); }

std::string S3Server::endpoint() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::string S3Server::url(const std::string& key) const {
  return fmt::format("{}/{}/{}", endpoint(), BUCKET, key);
}

std::vector<std::string> S3Server::writes() {
  // The server logs each store before it answers; a marker stored now comes after all of them.
  publish::S3Location location{endpoint(), "us-east-1", BUCKET, "", true};
  auto client =
      publish::S3Client::create(location, publish::S3Credentials{ACCESS_KEY, SECRET_KEY, ""});
  const std::string marker = fmt::format("test-markers/{}", ++markers_);
  const std::uint8_t body[] = {'m'};
  // The MD5 of "m".
  if (!client ||
      !publish::put_object(*client, marker, body, "6f8f57715090da2632453988d9a1501b", {})) {
    // The test is marked as failed but runs on. seen_ stays as it was, so the next successful call
    // still reports these writes.
    ADD_FAILURE() << "cannot store a marker on the S3 server";
    return {};
  }
  const std::string logged = fmt::format("Stored object \"{}\"", marker);
  process_->wait_for_stdout(logged);
  // seen_ counts characters of the text without colours, so it must be applied to that text and
  // not to the raw output.
  const std::string out = without_colours(process_->output_so_far().out);
  std::vector<std::string> writes;
  static const std::regex STORED(R"re(Stored object "([^"]*)" in bucket)re");
  static const std::regex PART(R"(Stored part (\d+) of ([0-9a-f]+) in bucket)");
  static const std::regex DELETED(R"re(Deleted object "([^"]*)" in bucket)re");
  const std::string fresh = out.substr(std::min(seen_, out.size()));
  for (const std::string& line : lines_of(fresh)) {
    std::smatch match;
    // A line with Stored object "a/b" in bucket gives "a/b", Stored part 2 of 0f in bucket gives
    // "#2", and Deleted object "a/b" in bucket gives "-a/b". The marker of this call is left out,
    // since no test wrote it.
    if (std::regex_search(line, match, STORED)) {
      if (match[1] != marker) writes.push_back(match[1]);
    } else if (std::regex_search(line, match, PART)) {
      writes.push_back("#" + match[1].str());
    } else if (std::regex_search(line, match, DELETED)) {
      writes.push_back("-" + match[1].str());
    }
  }
  seen_ = out.size();
  return writes;
}

}  // namespace launcher::testing
