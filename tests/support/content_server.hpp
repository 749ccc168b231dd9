#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace launcher::testing {

// An answer written as it is, whatever the request: a server that follows no rule.
struct RawAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};  // "Content-Length" is set
  std::string body{};
  // Sent after the body again and again, until the client hangs up (no length is declared).
  std::optional<std::string> endless{};
};

// One part of a multipart/byteranges answer, under whatever Content-Range it claims.
struct RawPart {
  std::string content_range;  // the header's value, e.g. "bytes 0-9/100"
  std::string bytes;
};

// A 206 multipart/byteranges answer of `parts`, in that order.
RawAnswer multipart_answer(const std::vector<RawPart>& parts);

// The ranges (first and last byte) a "bytes=a-b,c-d" header asks of a body of `size` bytes,
// clipped to it, in the header's order; none when it is not such a header.
std::vector<std::pair<std::size_t, std::size_t>> requested_ranges(std::string_view header,
                                                                  std::size_t size);

// The body this server answers a "Range" request with, in bytes, for a file of `size` bytes:
// the one part, or the multipart/byteranges body with its framing.
std::uint64_t range_answer_size(std::string_view header, std::size_t size);

// The "Range" header that asks for what a request for `header` still misses once the first
// `arrived` bytes of its parts (in the header's order) came: the spans less that many bytes
// from their front. Empty when nothing is missing.
std::string ranges_after(std::string_view header, std::size_t size, std::uint64_t arrived);

// How the server misbehaves for one path. Unset members keep the normal behaviour: serve the
// file under the root with its Content-Length, or 404 when there is none, like a static host:
// with a strong ETag and a Last-Modified date that change with the content, and "Range"
// requests (one range or several, "If-Range" with either validator) answered with 206, a
// multipart/byteranges body for several ranges, or 416. Cut, stall and piece faults apply to
// the body actually sent.
struct Fault {
  std::optional<int> status{};               // answer this status with a short text body
  std::optional<std::string> location{};     // redirect here (with `status`, 302 when unset)
  std::optional<std::string> body{};         // serve these bytes instead of the file
  std::optional<std::size_t> piece_size{};   // write the body in pieces of this many bytes
  bool omit_length = false;                  // chunked transfer coding, no Content-Length
  std::optional<std::size_t> cut_after{};    // declare the full length, send this many bytes, close
  std::optional<std::size_t> stall_after{};  // send this many body bytes, then hold until released
  bool stall_before_response = false;        // hold before the first byte of the response
  bool drop = false;                         // close the connection without any answer
  std::optional<unsigned> times{};           // only the next `times` requests; then served normally
  unsigned after = 0;                        // serve this many requests normally first
  bool ignore_ranges = false;                // answer a Range request with the whole body (200)
  bool single_range_only = false;            // answer a request for several ranges with 200
  std::optional<std::string> etag{};         // send this ETag instead ("" sends none)
  std::optional<std::string> last_modified{};  // send this date instead ("" sends none)
  // Called with the request's "Range" header (empty when none) and the file's content; what it
  // returns is sent instead of the normal answer. Nothing: served normally.
  std::function<std::optional<RawAnswer>(const std::string& range, const std::string& content)>
      answer{};
};

struct LoggedRequest {
  std::string method;
  std::string target;  // path with query, exactly as requested
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t connection = 0;  // which connection it came on (ids count from 1)

  // The first value of a header, matched without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// An in-process HTTP server on 127.0.0.1 (ephemeral port) serving a folder, for tests of
// everything that talks to the content server. Faults are set per path (without the query).
// Stops on destruction: held requests are let go and open connections are closed.
class ContentServer {
 public:
  ContentServer();  // serves a fresh temporary folder
  explicit ContentServer(std::filesystem::path root);
  ContentServer(const ContentServer&) = delete;
  ContentServer& operator=(const ContentServer&) = delete;
  ~ContentServer();

  std::string base_url() const;  // "http://127.0.0.1:<port>", no trailing "/"
  const std::filesystem::path& root() const { return root_; }

  // Writes a file under the root ("a/b.txt" is served at "/a/b.txt").
  void put(std::string_view path, std::string_view content) const;

  // The validators a file with this content is served with when no fault replaces them.
  static std::string etag_of(std::string_view content);
  static std::string last_modified_of(std::string_view content);

  // Body bytes sent for `path` (without the query) since the last clear_log, 206 parts and
  // their multipart framing included.
  std::uint64_t bytes_sent(const std::string& path) const;

  void set_fault(const std::string& path, Fault fault);
  void clear_faults();

  // Lets every request that is currently held by a stall go on.
  void release_stalls();
  // Waits until `count` transfers have reached their stall since the last clear_log (each has
  // sent all it sends before it and is held); false on `timeout`.
  bool wait_for_stalls(std::size_t count = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  std::vector<LoggedRequest> requests() const;
  std::vector<std::string> targets() const;
  std::size_t connection_count() const;  // connections accepted since the last clear_log
  void clear_log();

  // Waits until `count` requests have arrived since the last clear_log; false on `timeout`.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // Shared with the server's threads; public only so they can name it.
  struct State;

 private:
  std::optional<TempDir> own_root_{};
  std::filesystem::path root_;
  std::shared_ptr<State> state_;
  class Listener;
  std::unique_ptr<Listener> server_;
  int port_ = 0;
  std::thread listener_;
};

}  // namespace launcher::testing
