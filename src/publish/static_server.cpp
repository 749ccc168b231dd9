#include "publish/static_server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include "base/unique_fd.hpp"
#include "downloader/zip/entry_path.hpp"
#include "publish/path_within.hpp"

namespace launcher::publish {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t PIECE = std::size_t{256} * 1024;
constexpr const char* LOOPBACK = "127.0.0.1";
// The launcher's page fetches the news feed itself; WebKit hands it the body only when the
// server allows the page's origin. No other origin is let read what this server answers.
constexpr const char* PAGE_ORIGIN = "velmora://localhost";

const char* content_type_for(const fs::path& path) {
  const std::string extension = path.extension().string();
  if (extension == ".json") return "application/json";
  if (extension == ".zip") return "application/zip";
  return "application/octet-stream";
}

struct OpenFile {
  std::shared_ptr<UniqueFd> fd;  // shared with the content provider, which outlives the handler
  std::size_t size = 0;
};

// The regular file a request path names inside `root`, or none. Requests for "..", and links
// that lead out of the folder, find nothing.
std::optional<OpenFile> open_inside(const fs::path& root, std::string_view request_path) {
  if (!request_path.starts_with('/')) return std::nullopt;
  fs::path relative;
  for (const std::string_view part : downloader::zip::path_components(request_path.substr(1))) {
    if (part == "..") return std::nullopt;
    relative /= std::string(part);
  }
  if (relative.empty()) return std::nullopt;
  std::error_code error;
  const fs::path real = fs::canonical(root / relative, error);
  if (error || !path_is_within(real, root)) return std::nullopt;
  auto fd = std::make_shared<UniqueFd>(::open(real.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!*fd || ::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return OpenFile{std::move(fd), static_cast<std::size_t>(st.st_size)};
}

// Hands out the file from `offset`, one piece per call; httplib calls again until the whole
// length is sent. A read error ends the response, which closes the connection early.
bool send_piece(const UniqueFd& fd, std::size_t offset, std::size_t length,
                httplib::DataSink& sink) {
  thread_local std::vector<char> buffer(PIECE);
  const std::size_t want = std::min(length, buffer.size());
  ssize_t got = -1;
  do {
    got = ::pread(fd.get(), buffer.data(), want, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  return sink.write(buffer.data(), static_cast<std::size_t>(got));
}

// httplib's stop() does nothing until listen has begun, so a stop that comes between bind and
// listen was lost and the server then ran for ever. Closing the listening socket ourselves works
// at any time: listen ends at once, or never starts.
class Listener : public httplib::Server {
 public:
  void close_listener() {
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock == INVALID_SOCKET) return;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
  }
};

}  // namespace

std::string cache_control_for(std::string_view requested, bool has_hash_query) {
  if (requested.find("no-store") != std::string_view::npos) return "no-store";
  if (has_hash_query) return "public, max-age=31536000, immutable";
  return "no-cache";
}

struct StaticServer::Impl {
  fs::path root;
  Listener server;
};

StaticServer::StaticServer(fs::path root) : impl_(std::make_unique<Impl>()) {
  std::error_code error;
  impl_->root = fs::canonical(root, error);
  if (error) impl_->root = std::move(root);
  Impl& impl = *impl_;
  impl.server.Get(".*", [&impl](const httplib::Request& request, httplib::Response& response) {
    const std::optional<OpenFile> file = open_inside(impl.root, request.path);
    if (!file) {
      response.status = 404;
      response.set_content("Not Found\n", "text/plain");
      return;
    }
    response.set_header("Access-Control-Allow-Origin", PAGE_ORIGIN);
    response.set_header(
        "Cache-Control",
        cache_control_for(request.get_header_value("Cache-Control"), request.has_param("hash")));
    response.set_content_provider(
        file->size, content_type_for(request.path),
        [fd = file->fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return send_piece(*fd, offset, length, sink);
        });
  });
  // httplib's default also sets SO_REUSEPORT, which lets a second server bind a port that is
  // in use and share its requests; a taken port must fail instead.
  // A small file's last piece would otherwise wait for the client's delayed acknowledgement
  // (about 40 ms a file), which dominates an HD map of many small files.
  impl.server.set_tcp_nodelay(true);
  impl.server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  impl.server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    std::fprintf(stderr, "serve: %d %s %s\n", response.status, request.method.c_str(),
                 request.target.c_str());
  });
}

StaticServer::~StaticServer() { stop(); }

Result<int> StaticServer::bind(int port) {
  const int bound = port == 0 ? impl_->server.bind_to_any_port(LOOPBACK)
                              : (impl_->server.bind_to_port(LOOPBACK, port) ? port : -1);
  if (bound < 0) {
    return fail(fmt::format("cannot listen on {}:{} (is the port in use?)", LOOPBACK, port));
  }
  return bound;
}

void StaticServer::run() { impl_->server.listen_after_bind(); }

void StaticServer::stop() { impl_->server.close_listener(); }

}  // namespace launcher::publish
