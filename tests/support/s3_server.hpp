#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace launcher::testing {

// An S3-compatible server on a loopback port: s3rver from the npm registry, installed into
// tests/s3server by scripts/install-deps.sh at the versions of its lock file. Its data lives in
// a temporary folder; it runs until this object goes. Keys are "S3RVER"/"S3RVER".
class S3Server {
 public:
  static constexpr const char* BUCKET = "velmora";
  static constexpr const char* ACCESS_KEY = "S3RVER";
  static constexpr const char* SECRET_KEY = "S3RVER";

  // Why the server cannot run here, or none when it can.
  static std::optional<std::string> unavailable();
  // Starts it with the bucket BUCKET; the error says why it did not start.
  [[nodiscard]] static Result<std::unique_ptr<S3Server>> start();

  S3Server(const S3Server&) = delete;
  S3Server& operator=(const S3Server&) = delete;
  ~S3Server();

  std::string endpoint() const;  // "http://127.0.0.1:PORT"
  // The public address of `key` in the bucket, as a launcher reads it.
  std::string url(const std::string& key) const;

  // What the server stored since the last call, in the order it stored it: "KEY" for a whole
  // object (a completed multipart upload included), "#N" for part N of an upload and "-KEY"
  // for a deletion.
  std::vector<std::string> writes();

  // Waits until the server's log holds `text` (false: the server ended first).
  bool wait_for_log(std::string_view text);

 private:
  S3Server() = default;
  [[nodiscard]] Status launch(int port);

  TempDir data_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  int markers_ = 0;
  std::size_t seen_ = 0;
};

}  // namespace launcher::testing
