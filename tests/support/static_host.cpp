/*
 * Serves a folder through nginx on a loopback port and reports the requests from its access log.
 * start() finds the program and calls launch() up to five times; each try picks a port, writes the
 * configuration into prefix_ and, on success, reads the daemon's pid. requests() parses the log
 * from log_start_, which clear_log() moves to the present end of the file without touching the log
 * itself.
 */
#include "support/static_host.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>

#include "base/unique_fd.hpp"
#include "support/child_process.hpp"

namespace launcher::testing {
namespace {

namespace fs = std::filesystem;

// The sbin folders come first because the PATH of an ordinary user often lacks them.
std::optional<std::string> find_nginx() {
  std::vector<fs::path> folders = {"/usr/sbin", "/usr/local/sbin"};
  if (const char* path = std::getenv("PATH")) {
    std::stringstream list(path);
    for (std::string folder; std::getline(list, folder, ':');) folders.emplace_back(folder);
  }
  for (const auto& folder : folders) {
    if (::access((folder / "nginx").c_str(), X_OK) == 0) return (folder / "nginx").string();
  }
  return std::nullopt;
}

// A loopback port nothing listens on at this moment.
Result<std::uint16_t> free_port() {
  // The port in `address` stays 0, so bind lets the kernel choose one and getsockname reads it
  // back. The socket closes on return, which leaves the port free for nginx to take.
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return fail("no free loopback port");
  }
  return ntohs(address.sin_port);
}

// Doubled braces are fmt's way to write single ones; {0} is the prefix, {1} the served root and
// {2} the port. The temporary paths lie in the prefix, so nginx need not write to its default
// folders. With escape=none a missing header is logged as an empty field and not as "-".
std::string configuration(const fs::path& prefix, const fs::path& root, std::uint16_t port) {
  const std::string p = prefix.string();
  return fmt::format(
      R"(daemon on;
master_process off;
worker_processes 1;
pid {0}/nginx.pid;
error_log {0}/error.log;
events {{ worker_connections 64; }}
http {{
  log_format ranges escape=none
    '$request_uri\t$status\t$body_bytes_sent\t$http_range\t$http_if_range\t$connection';
  access_log {0}/access.log ranges;
  client_body_temp_path {0}/body;
  proxy_temp_path {0}/proxy;
  fastcgi_temp_path {0}/fastcgi;
  uwsgi_temp_path {0}/uwsgi;
  scgi_temp_path {0}/scgi;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{2};
    root {1};
  }}
}}
)",
      p, root.string(), port);
}

}  // namespace

Result<std::unique_ptr<StaticHost>> StaticHost::start(const fs::path& root) {
  const auto nginx = find_nginx();
  if (!nginx) return fail("nginx is not installed (Debian package nginx-light)");
  std::unique_ptr<StaticHost> host(new StaticHost());
  // Another program may take the free port before nginx does: try a few.
  std::string error;
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto launched = host->launch(*nginx, root);
    if (launched) return host;
    error = launched.error();
  }
  return fail(error);
}

Status StaticHost::launch(const std::string& nginx, const fs::path& root) {
  auto port = free_port();
  if (!port) return fail(port.error());
  port_ = *port;
  const fs::path conf = prefix_ / "nginx.conf";
  write_file(conf, configuration(prefix_.path(), root, port_));
  const fs::path error_log = prefix_ / "error.log";
  // The daemon has its socket once the starting process exits with success.
  const auto started = run_child(
      {nginx, "-p", prefix_.path().string(), "-c", conf.string(), "-e", error_log.string()});
  if (started.exit_status != 0) {
    return fail(fmt::format("nginx did not start: {}{}", started.err, read_file(error_log)));
  }
  // Set only after a successful start, so the destructor has nothing to stop when launch() failed.
  pid_ = std::stoi(read_file(prefix_ / "nginx.pid"));
  return {};
}

StaticHost::~StaticHost() {
  if (pid_ <= 0) return;
  // nginx is not this process's child: wait for its end through a process descriptor.
  const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  if (::kill(pid_, SIGTERM) != 0 || !process) return;
  // The descriptor was opened before the signal, so it refers to the right process even if that
  // ends at once. It becomes readable when the process ends. Waiting here, for ten seconds at
  // most, keeps prefix_ in place while nginx shuts down, as members are destroyed after this body.
  pollfd ready{process.get(), POLLIN, 0};
  ::poll(&ready, 1, 10'000);
}

std::string StaticHost::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<HostedRequest> StaticHost::requests() const {
  std::vector<HostedRequest> out;
  const std::string log = read_file(prefix_ / "access.log");
  std::stringstream lines(log.substr(std::min(log_start_, log.size())));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    // "/a.zip", "206", "100", "bytes=0-99", "" and "7", joined by tabs, make six fields. The last
    // one must not be empty, because getline yields no cell after a final tab and the line would
    // be skipped.
    if (fields.size() != 6) continue;
    out.push_back({fields[0], std::stoi(fields[1]), std::stoull(fields[2]), fields[3], fields[4],
                   std::stoull(fields[5])});
  }
  return out;
}

void StaticHost::clear_log() {
  std::error_code ec;
  const auto size = fs::file_size(prefix_ / "access.log", ec);
  // A log that cannot be measured, such as one that does not exist, counts as empty.
  log_start_ = ec ? 0 : static_cast<std::size_t>(size);
}

}  // namespace launcher::testing
