#include "publish/static_server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "base/unique_fd.hpp"
#include "downloader/zip/entry_path.hpp"
#include "publish/byte_ranges.hpp"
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
  std::string etag;
  std::string last_modified;
};

std::string http_date(std::time_t time) {
  std::tm utc{};
  ::gmtime_r(&time, &utc);
  std::array<char, 64> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return {text.data(), n};
}

// Changes whenever the file is replaced or rewritten, so a resumed transfer never splices two
// versions of a file together.
std::string entity_tag(const struct stat& st) {
  return fmt::format("\"{:x}-{:x}{:09x}\"", st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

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
  return OpenFile{std::move(fd), static_cast<std::size_t>(st.st_size), entity_tag(st),
                  http_date(st.st_mtim.tv_sec)};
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

// A "multipart/byteranges" body: each part's head is held in memory, its bytes are read from the
// file when their turn comes.
class MultipartBody {
 public:
  MultipartBody(const std::vector<ByteRange>& ranges, std::uint64_t size, std::string_view type)
      : boundary_(make_boundary()) {
    for (const ByteRange& range : ranges) {
      add_text(fmt::format("\r\n--{}\r\nContent-Type: {}\r\nContent-Range: {}\r\n\r\n", boundary_,
                           type, content_range(range, size)));
      parts_.push_back({"", range.first, range.length()});
      length_ += range.length();
    }
    add_text(fmt::format("\r\n--{}--\r\n", boundary_));
  }

  std::string content_type() const {
    return fmt::format("multipart/byteranges; boundary={}", boundary_);
  }
  std::size_t length() const { return length_; }

  // Sends from `offset` of the body: part of one head or one file range per call.
  bool send(const UniqueFd& fd, std::size_t offset, httplib::DataSink& sink) const {
    for (const Part& part : parts_) {
      if (offset >= part.length) {
        offset -= part.length;
        continue;
      }
      if (part.text.empty()) return send_piece(fd, part.from + offset, part.length - offset, sink);
      return sink.write(part.text.data() + offset, part.text.size() - offset);
    }
    return false;
  }

 private:
  struct Part {
    std::string text;  // a head; empty for file bytes
    std::uint64_t from = 0;
    std::uint64_t length = 0;
  };

  static std::string make_boundary() {
    std::random_device random;
    return fmt::format("velmora-{:08x}{:08x}", random(), random());
  }

  void add_text(std::string text) {
    length_ += text.size();
    const std::uint64_t length = text.size();
    parts_.push_back({std::move(text), 0, length});
  }

  std::string boundary_;
  std::vector<Part> parts_;
  std::size_t length_ = 0;
};

void answer_file(const httplib::Request& request, httplib::Response& response,
                 const OpenFile& file) {
  const char* type = content_type_for(request.path);
  response.set_header("Accept-Ranges", "bytes");
  response.set_header("ETag", file.etag);
  response.set_header("Last-Modified", file.last_modified);
  RangeRequest ranges;
  if (request.has_header("Range") &&
      (!request.has_header("If-Range") ||
       if_range_matches(request.get_header_value("If-Range"), file.etag, file.last_modified))) {
    ranges = parse_range_header(request.get_header_value("Range"), file.size);
  }
  switch (ranges.kind) {
    case RangeRequest::Kind::Whole:
      response.status = 200;
      response.set_content_provider(
          file.size, type,
          [fd = file.fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return send_piece(*fd, offset, length, sink);
          });
      return;
    case RangeRequest::Kind::Unsatisfiable:
      response.status = 416;
      response.set_header("Content-Range", unsatisfied_content_range(file.size));
      return;
    case RangeRequest::Kind::Ranges:
      break;
  }
  response.status = 206;
  if (ranges.ranges.size() == 1) {
    const ByteRange range = ranges.ranges.front();
    response.set_header("Content-Range", content_range(range, file.size));
    response.set_content_provider(
        range.length(), type,
        [fd = file.fd, from = range.first](std::size_t offset, std::size_t length,
                                           httplib::DataSink& sink) {
          return send_piece(*fd, from + offset, length, sink);
        });
    return;
  }
  auto body = std::make_shared<const MultipartBody>(ranges.ranges, file.size, type);
  response.set_content_provider(
      body->length(), body->content_type(),
      [fd = file.fd, body](std::size_t offset, std::size_t /*length*/, httplib::DataSink& sink) {
        return body->send(*fd, offset, sink);
      });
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
    // httplib cuts the body to the ranges it parsed itself, without 416 or If-Range; the ranges
    // are answered here instead. The request object is the server's own, not a constant.
    const_cast<httplib::Request&>(request).ranges.clear();  // NOLINT(*-const-cast)
    answer_file(request, response, *file);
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
