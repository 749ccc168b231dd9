#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "support/temp_dir.hpp"

namespace launcher::testing {

// One request as the static host logged it.
struct HostedRequest {
  std::string target;  // path and query
  int status = 0;
  std::uint64_t body_bytes = 0;  // bytes of the body sent, multipart framing included
  std::string range;             // the "Range" header, empty when none
  std::string if_range;
  std::uint64_t connection = 0;  // the same number for requests on one connection
};

// nginx from Debian's nginx-light, serving the files under `root` on a loopback port with a
// configuration written here, the way an operator puts a publication on a static host. The
// server runs as a daemon of its own until this object goes.
class StaticHost {
 public:
  // Fails with the reason when nginx is not installed or does not start.
  [[nodiscard]] static Result<std::unique_ptr<StaticHost>> start(const std::filesystem::path& root);
  StaticHost(const StaticHost&) = delete;
  StaticHost& operator=(const StaticHost&) = delete;
  ~StaticHost();

  std::string base_url() const;

  // The requests logged so far, oldest first.
  std::vector<HostedRequest> requests() const;
  // Forgets the requests logged so far.
  void clear_log();

 private:
  StaticHost() = default;
  [[nodiscard]] Status launch(const std::string& nginx, const std::filesystem::path& root);

  TempDir prefix_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::size_t log_start_ = 0;
};

}  // namespace launcher::testing
