#include "support/content_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <ctime>
#include <functional>
#include <stdexcept>

namespace launcher::testing {

// Held through shared_ptr by the handlers and connection threads as well as by the server object.
// `root` and `port` are set before the listener thread starts and are read without the mutex; the
// other members need it.
struct ContentServer::State {
  std::filesystem::path root;
  int port = 0;

  mutable std::mutex mutex;
  // One variable serves several kinds of waiter, so changes are announced with notify_all() and
  // each waiter tests its own condition.
  mutable std::condition_variable changed;
  std::map<std::string, Fault> faults;
  std::vector<LoggedRequest> log;
  std::size_t connections = 0;
  std::map<std::string, std::uint64_t> bytes_sent;
  // Not reset by clear_log(), so ids stay unique for the server's lifetime. They start at 1,
  // leaving 0 for threads that serve no connection.
  std::uint64_t next_connection = 1;
  std::uint64_t releases = 0;
  std::size_t stalls_reached = 0;  // since the last clear_log
  bool stopping = false;

  std::uint64_t open_connection() {
    const std::lock_guard lock(mutex);
    ++connections;
    return next_connection++;
  }

  void record(LoggedRequest request) {
    {
      const std::lock_guard lock(mutex);
      log.push_back(std::move(request));
    }
    changed.notify_all();
  }

  // Uses up one request's share of the fault, so it must be called once per request. With after =
  // 2 and times = 1, the first two requests are served normally, the third gets the fault, and the
  // entry is then erased. Without `times` the fault stays until it is replaced or cleared.
  Fault take_fault(const std::string& path) {
    const std::lock_guard lock(mutex);
    const auto it = faults.find(path);
    if (it == faults.end()) return {};
    if (it->second.after > 0) {
      --it->second.after;
      return {};
    }
    Fault fault = it->second;
    if (it->second.times && --*it->second.times == 0) faults.erase(it);
    return fault;
  }

  void count_sent(const std::string& path, std::size_t bytes) {
    const std::lock_guard lock(mutex);
    bytes_sent[path] += bytes;
  }

  // Holds the calling request until release_stalls() (true) or the server stops (false).
  bool stopping_now() const {
    const std::lock_guard lock(mutex);
    return stopping;
  }

  bool hold() {
    std::unique_lock lock(mutex);
    // A counter rather than a flag: a release frees the requests held at that moment, and one that
    // stalls later waits for the next release.
    const std::uint64_t seen = releases;
    ++stalls_reached;
    changed.notify_all();
    changed.wait(lock, [&] { return stopping || releases != seen; });
    return !stopping;
  }
};

// httplib listens with a backlog of 5; a burst of parallel clients then waits a second for
// SYN retransmits. Listening again on the bound socket only raises the limit.
class ContentServer::Listener : public httplib::Server {
 public:
  // Needs a bound socket, so the constructor calls it after bind_to_any_port().
  void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
};

namespace {

constexpr std::size_t DEFAULT_PIECE = std::size_t{64} * 1024;

// Which accepted connection the current server thread serves.
thread_local std::uint64_t CURRENT_CONNECTION = 0;

// One thread per connection, so held requests never keep others waiting, and each thread knows
// its connection's id for the request log.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::shared_ptr<ContentServer::State> state)
      : state_(std::move(state)) {}

  // httplib calls this once per accepted connection, and `fn` serves that connection's requests
  // until it closes. The id is taken on the accepting thread, so ids follow the order of
  // acceptance.
  void enqueue(std::function<void()> fn) override {
    const std::uint64_t id = state_->open_connection();
    threads_.emplace_back([fn = std::move(fn), id] {
      CURRENT_CONNECTION = id;
      fn();
    });
  }

  void shutdown() override {
    // Blocks until each connection has ended, which is why the server's destructor first wakes
    // held requests and shuts the sockets down.
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  std::shared_ptr<ContentServer::State> state_;
  std::vector<std::thread> threads_;
};

int port_of(const sockaddr_storage& address) {
  // The server binds an IPv4 address, so other families can be ignored; -1 matches no real port.
  if (address.ss_family != AF_INET) return -1;
  return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// The server side of every open connection to `port`, with the client's port. httplib hands
// handlers no socket, so the process's descriptors are searched instead.
std::vector<std::pair<int, int>> connection_sockets(int port) {
  std::vector<std::pair<int, int>> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    // Fails for descriptors that are not sockets, such as files and pipes. A client socket in this
    // same process passes, but its local port is its own and not `port`.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    if (port_of(local) != port) continue;
    // Fails for the listening socket, which has no peer, so only connections remain.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    found.emplace_back(fd, port_of(peer));
  }
  return found;
}

// Shuts down one client's connection, or every one found when no client port is given. shutdown()
// leaves the descriptor open for httplib to close; closing it here would let its number be reused
// while httplib still holds it.
void close_connections(int port, std::optional<int> client_port = std::nullopt) {
  for (const auto& [fd, peer] : connection_sockets(port)) {
    if (!client_port || peer == *client_port) ::shutdown(fd, SHUT_RDWR);
  }
}

std::optional<std::string> read_served_file(const std::filesystem::path& root,
                                            const std::string& path) {
  // Drops the leading slash; joined to an absolute path, `root` would be discarded.
  const std::filesystem::path relative = std::filesystem::path(path).relative_path();
  for (const auto& part : relative) {
    if (part == "..") return std::nullopt;
  }
  const std::filesystem::path file = root / relative;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return read_file(file);
}

// Writes the next piece of `content` from `offset`, honouring the fault's cut and stall points.
// False closes the connection.
class BodyWriter {
 public:
  BodyWriter(std::shared_ptr<ContentServer::State> state, std::string path,
             std::shared_ptr<const std::string> content, const Fault& fault)
      : state_(std::move(state)),
        path_(std::move(path)),
        content_(std::move(content)),
        fault_(fault) {}

  // httplib calls this repeatedly, with `offset` being the body bytes sent so far. Offsets count
  // within the answer's body, after any ranges were applied, not within the file. For 250 bytes
  // with stall_after = 100 and piece_size = 80, it sends 80 and then 20 bytes, holds, and after
  // the release sends 80 and 70.
  bool operator()(std::size_t offset, httplib::DataSink& sink) {
    if (fault_.stall_after && !stalled_ && offset >= *fault_.stall_after) {
      // Set before holding, so that a body stalls once and the rest is no longer clipped to the
      // stall point.
      stalled_ = true;
      if (!state_->hold()) return false;
    }
    // Tested after the stall, so when both points are equal the request is held first and cut on
    // release.
    if (fault_.cut_after && offset >= *fault_.cut_after) return false;
    std::size_t end = content_->size();
    if (fault_.cut_after) end = std::min(end, *fault_.cut_after);
    if (fault_.stall_after && !stalled_) end = std::min(end, *fault_.stall_after);
    if (offset >= end) {
      sink.done();  // only reached without a declared length
      return true;
    }
    const std::size_t n = std::min(fault_.piece_size.value_or(DEFAULT_PIECE), end - offset);
    if (!sink.write(content_->data() + offset, n)) return false;
    // Counted once the sink has accepted the piece; a failed write adds nothing.
    state_->count_sent(path_, n);
    return true;
  }

 private:
  std::shared_ptr<ContentServer::State> state_;
  std::string path_;
  std::shared_ptr<const std::string> content_;
  Fault fault_;
  bool stalled_ = false;
};

struct ByteRange {
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
};

std::optional<std::size_t> parse_size(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: empty text, trailing characters and values too large for
  // size_t all give nullopt.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// The ranges of "bytes=a-b,c-,-n" that overlap a body of `size` bytes, clipped to it. Empty
// when none does (416); nullopt when the header is not a byte-range set (then it is ignored).
std::optional<std::vector<ByteRange>> satisfiable_ranges(std::string_view header,
                                                         std::size_t size) {
  constexpr std::string_view UNIT = "bytes=";
  if (!header.starts_with(UNIT)) return std::nullopt;
  header.remove_prefix(UNIT.size());
  // Ranges keep the order of the header and are not merged. For a body of 1000 bytes,
  // "bytes=0-99,900-,-50" gives 0-99, 900-999 and 950-999.
  std::vector<ByteRange> ranges;
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view spec = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    while (spec.starts_with(' ')) spec.remove_prefix(1);
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first = parse_size(spec.substr(0, dash));
    const auto last = parse_size(spec.substr(dash + 1));
    if (!first) {  // a suffix: the last n bytes
      if (!last) return std::nullopt;
      if (*last > 0 && size > 0) ranges.push_back({size - std::min(*last, size), size - 1});
      continue;
    }
    // A backward range invalidates the whole header, whereas one that starts past the end is
    // merely left out.
    if (last && *last < *first) return std::nullopt;
    if (*first >= size) continue;
    // `size` is above zero here, because *first is below it, so size - 1 cannot wrap around.
    ranges.push_back({*first, std::min(last.value_or(size - 1), size - 1)});
  }
  return ranges;
}

std::string content_range(const ByteRange& range, std::size_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
         std::to_string(size);
}

// Used by both multipart_type() and multipart_answer(), so the header names the delimiter that the
// body contains.
constexpr std::string_view BOUNDARY = "3d6b6a416f9b5";

std::string multipart_type() { return "multipart/byteranges; boundary=" + std::string(BOUNDARY); }

// Whether "If-Range" (absent: yes) names the version being served, by the same rules as a
// static host: an exact strong ETag, or the exact Last-Modified date.
bool range_still_applies(const httplib::Request& request, const std::string& etag,
                         const std::string& last_modified) {
  if (!request.has_header("If-Range")) return true;
  const std::string wanted = request.get_header_value("If-Range");
  // A leading quote or W/ marks an entity tag; anything else is compared as a date. A weak tag on
  // either side never matches, and neither does a header the answer was told to leave out.
  if (wanted.starts_with('"') || wanted.starts_with("W/")) {
    return !etag.empty() && wanted == etag && !etag.starts_with("W/");
  }
  return !last_modified.empty() && wanted == last_modified;
}

// Turns the whole `content` of a 200 answer into what the request's ranges ask for.
void apply_ranges(const httplib::Request& request, const Fault& fault, std::string& content,
                  int& status, httplib::Response& response) {
  // `content` and `status` are changed in place; returning early leaves the 200 answer with the
  // full body.
  if (!request.has_header("Range") || fault.ignore_ranges) return;
  const auto ranges = satisfiable_ranges(request.get_header_value("Range"), content.size());
  if (!ranges) return;
  // The validators are read back from the response, so serve() has to set them before calling
  // this.
  if (!range_still_applies(request, response.get_header_value("ETag"),
                           response.get_header_value("Last-Modified"))) {
    return;
  }
  if (ranges->empty()) {
    status = 416;
    response.set_header("Content-Range", "bytes */" + std::to_string(content.size()));
    content = "status 416";
    return;
  }
  if (ranges->size() > 1 && fault.single_range_only) return;
  status = 206;
  // One range is sent as plain bytes with a Content-Range header. Several go out as multipart
  // without that header on the response, and serve() picks the content type by its absence.
  if (ranges->size() == 1) {
    const ByteRange range = ranges->front();
    response.set_header("Content-Range", content_range(range, content.size()));
    content = content.substr(range.first, range.last - range.first + 1);
    return;
  }
  std::vector<RawPart> parts;
  for (const auto& range : *ranges) {
    parts.push_back({content_range(range, content.size()),
                     content.substr(range.first, range.last - range.first + 1)});
  }
  content = multipart_answer(parts).body;
}

// Sends `answer` as it stands; an endless one until the client hangs up.
void send_raw(const std::shared_ptr<ContentServer::State>& state, const std::string& path,
              const RawAnswer& answer, httplib::Response& response) {
  response.status = answer.status;
  std::string type = "application/octet-stream";
  for (const auto& [name, value] : answer.headers) {
    // httplib takes the content type as an argument of its own when the body is set.
    if (name == "Content-Type") {
      type = value;
    } else {
      response.set_header(name, value);
    }
  }
  // Counts the whole body up front, before any of it is written, unlike BodyWriter.
  state->count_sent(path, answer.body.size());
  if (!answer.endless) {
    response.set_content(answer.body, type);
    return;
  }
  // The provider runs after this function has returned, so it captures its data by value. The
  // first call sends the body and later ones repeat the fill, until a write fails or the server
  // stops; without the stop check the destructor would wait on this thread.
  response.set_chunked_content_provider(
      type, [state, path, body = answer.body, fill = *answer.endless](std::size_t offset,
                                                                      httplib::DataSink& sink) {
        const bool first = offset == 0;
        const std::string& next = first ? body : fill;
        if (!next.empty() && !sink.write(next.data(), next.size())) return false;
        if (!first) state->count_sent(path, next.size());
        return !state->stopping_now();
      });
}

// Faults take effect in a fixed order: dropping or stalling before the response, then the answer
// callback, then a replaced body, status or location, and last the file itself.
void serve(const std::shared_ptr<ContentServer::State>& state, const httplib::Request& request,
           httplib::Response& response) {
  // Ranges are answered here, by the fault table's rules, not by httplib's own handling (which
  // the request's parsed ranges would switch on).
  const_cast<httplib::Request&>(request).ranges.clear();
  const Fault fault = state->take_fault(request.path);
  // hold() is false when the server is stopping, and the request is then dropped too. Shutting the
  // socket down keeps the client from receiving any answer.
  if (fault.drop || (fault.stall_before_response && !state->hold())) {
    close_connections(state->port, request.remote_port);
    return;
  }
  // The callback may decline by returning nothing, and the request then goes on as usual. A
  // missing file is passed to it as empty text.
  if (fault.answer) {
    const auto file = read_served_file(state->root, request.path);
    if (auto raw = fault.answer(request.get_header_value("Range"), file.value_or(""))) {
      send_raw(state, request.path, *raw, response);
      return;
    }
  }
  std::optional<std::string> content = fault.body;
  // A location without a status means a redirect with 302. The file is read only if the fault
  // gives no body, status or location, so an injected 503 needs no file and gets the text "status
  // 503".
  int status = fault.status.value_or(fault.location ? 302 : 200);
  if (fault.location) response.set_header("Location", *fault.location);
  if (!content && !fault.status && !fault.location) {
    content = read_served_file(state->root, request.path);
    if (!content) status = 404;
  }
  if (!content) content = "status " + std::to_string(status);
  // Validators and ranges belong to a 200 answer only; injected errors and redirects ignore a
  // Range header. Both validators are computed from the full content, before apply_ranges() cuts
  // it, so partial answers carry the same ones as the whole file.
  if (status == 200) {
    const std::string etag = fault.etag.value_or(ContentServer::etag_of(*content));
    const std::string date =
        fault.last_modified.value_or(ContentServer::last_modified_of(*content));
    // A fault can set an empty value to leave the header out.
    if (!etag.empty()) response.set_header("ETag", etag);
    if (!date.empty()) response.set_header("Last-Modified", date);
    if (!fault.ignore_ranges) response.set_header("Accept-Ranges", "bytes");
    apply_ranges(request, fault, *content, status, response);
  }
  response.status = status;

  // Shared, because the provider is stored in a copyable std::function and copying it must not
  // copy the body.
  auto body = std::make_shared<const std::string>(std::move(*content));
  // Read before `body` is moved into the writer below.
  const std::size_t size = body->size();
  const std::string type = status == 206 && !response.has_header("Content-Range")
                               ? multipart_type()
                               : "application/octet-stream";
  BodyWriter writer(state, request.path, std::move(body), fault);
  // A chunked answer declares no length, so the writer itself has to signal the end through
  // sink.done().
  if (fault.omit_length) {
    response.set_chunked_content_provider(
        type, [writer](std::size_t offset, httplib::DataSink& sink) mutable {
          return writer(offset, sink);
        });
  } else {
    // The declared length is that of the full body even when the fault cuts it, which is how a
    // client can notice the truncation. The lambda is mutable because the writer remembers whether
    // it has stalled.
    response.set_content_provider(
        size, type,
        [writer](std::size_t offset, std::size_t /*length*/, httplib::DataSink& sink) mutable {
          return writer(offset, sink);
        });
  }
}

LoggedRequest log_entry(const httplib::Request& request) {
  // CURRENT_CONNECTION is thread-local, so this has to run on the thread that serves the
  // connection. `target` keeps the query string, whereas faults are looked up by the path alone.
  LoggedRequest entry{request.method, request.target, {}, CURRENT_CONNECTION};
  for (const auto& [name, value] : request.headers) {
    // httplib adds the peer's address as a header of its own; the client never sent it.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    entry.headers.emplace_back(name, value);
  }
  return entry;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> requested_ranges(std::string_view header,
                                                                  std::size_t size) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  // A header that is not a byte-range set gives an empty list, the same as one with no satisfiable
  // range.
  for (const ByteRange& range :
       satisfiable_ranges(header, size).value_or(std::vector<ByteRange>{})) {
    out.emplace_back(range.first, range.last);
  }
  return out;
}

std::uint64_t range_answer_size(std::string_view header, std::size_t size) {
  const auto ranges = requested_ranges(header, size);
  // A single range is sent without multipart framing, so "bytes=0-9" counts as 10 for a body of at
  // least 10 bytes. For several, an answer with zero-filled parts is built and measured, so
  // boundaries and part headers are included.
  if (ranges.size() == 1) return ranges[0].second - ranges[0].first + 1;
  std::vector<RawPart> parts;
  parts.reserve(ranges.size());
  for (const auto& [first, last] : ranges) {
    parts.push_back({content_range({first, last}, size), std::string(last - first + 1, '\0')});
  }
  return multipart_answer(parts).body.size();
}

// Gives the Range header for what is still missing after `arrived` content bytes, not counting
// multipart framing, came in the requested order. With "bytes=0-9,20-29", a size of 100 and 15
// bytes arrived, the first range is complete and uses up 10, the other 5 move the second forward,
// and the result is "bytes=25-29". It is empty when everything arrived.
std::string ranges_after(std::string_view header, std::size_t size, std::uint64_t arrived) {
  std::string out;
  for (auto [first, last] : requested_ranges(header, size)) {
    const std::uint64_t length = last - first + 1;
    if (arrived >= length) {
      arrived -= length;
      continue;
    }
    first += static_cast<std::size_t>(arrived);
    arrived = 0;
    out += out.empty() ? "bytes=" : ",";
    out += std::to_string(first) + "-" + std::to_string(last);
  }
  return out;
}

RawAnswer multipart_answer(const std::vector<RawPart>& parts) {
  std::string body;
  for (const RawPart& part : parts) {
    // The line break before a boundary belongs to the delimiter, so the bytes of a part end
    // exactly where their range does.
    body += "\r\n--";
    body += BOUNDARY;
    body += "\r\nContent-Type: application/octet-stream\r\nContent-Range: ";
    body += part.content_range;
    body += "\r\n\r\n";
    body += part.bytes;
  }
  body += "\r\n--";
  body += BOUNDARY;
  body += "--\r\n";
  return {206, {{"Content-Type", multipart_type()}}, std::move(body)};
}

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  const auto same = [](std::string_view a, std::string_view b) {
    // The four-iterator form of std::equal also compares lengths, so a prefix does not match. The
    // casts are needed because std::tolower is undefined for negative char values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) ==
             std::tolower(static_cast<unsigned char>(y));
    });
  };
  for (const auto& [key, value] : headers) {
    if (same(key, name)) return value;
  }
  return std::nullopt;
}

ContentServer::ContentServer() : ContentServer(std::filesystem::path()) {}

ContentServer::ContentServer(std::filesystem::path root)
    : root_(std::move(root)),
      state_(std::make_shared<State>()),
      server_(std::make_unique<Listener>()) {
  // Without a folder from the caller, the server makes a temporary one and owns it.
  if (root_.empty()) {
    own_root_.emplace();
    root_ = own_root_->path();
  }
  // A client that hangs up mid-body must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  state_->root = root_;
  // httplib takes ownership of the returned queue. The handlers capture the shared state instead
  // of `this`.
  server_->new_task_queue = [state = state_] { return new ConnectionThreads(state); };
  // High enough that httplib's own request limit does not close a connection and disturb the
  // connection counts.
  server_->set_keep_alive_max_count(100000);
  server_->set_tcp_nodelay(true);
  // Runs before routing, so requests that no route handles are logged too; Unhandled lets the
  // normal routing continue.
  server_->set_pre_routing_handler(
      [state = state_](const httplib::Request& request, httplib::Response&) {
        state->record(log_entry(request));
        return httplib::Server::HandlerResponse::Unhandled;
      });
  server_->Get(".*",
               [state = state_](const httplib::Request& request, httplib::Response& response) {
                 serve(state, request, response);
               });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("content server: cannot bind to 127.0.0.1");
  server_->widen_backlog();
  state_->port = port_;
  // Lets the wait below end if listening stops before is_running() was ever seen as true. Shared
  // ownership keeps the flag valid for the thread, which may outlive the constructor.
  auto listening_ended = std::make_shared<std::atomic<bool>>(false);
  listener_ = std::thread([server = server_.get(), listening_ended] {
    server->listen_after_bind();
    *listening_ended = true;
  });
  // httplib's stop() does nothing until the listener has started, so a server destroyed at
  // once would never stop. The wait is for a thread to start; it is over in microseconds.
  while (!server_->is_running() && !*listening_ended) std::this_thread::yield();
}

ContentServer::~ContentServer() {
  {
    const std::lock_guard lock(state_->mutex);
    // Set and announced before the join below: a request still held would keep its connection
    // thread, and with it the listener thread, from ending.
    state_->stopping = true;
  }
  state_->changed.notify_all();
  server_->stop();
  // Idle keep-alive connections would otherwise hold the server's threads for seconds.
  close_connections(port_);
  // listen_after_bind() returns only after httplib has shut its task queue down, so this also
  // waits for the connection threads.
  listener_.join();
}

std::string ContentServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ContentServer::put(std::string_view path, std::string_view content) const {
  // Files are read anew for each request, so a change shows in the next answer.
  write_file(root_ / std::filesystem::path(path).relative_path(), content);
}

std::string ContentServer::etag_of(std::string_view content) {
  // Room for 16 hexadecimal digits and the terminating zero. Equal content gives an equal tag
  // within a run, and the appended length tells apart contents of different sizes even if their
  // hashes collide.
  char hex[17] = {};
  std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string_view>{}(content));
  return "\"" + std::string(hex) + "-" + std::to_string(content.size()) + "\"";
}

std::string ContentServer::last_modified_of(std::string_view content) {
  // A date from the content, so new content gets a new date even within the same second.
  const std::time_t when =
      1'400'000'000 +
      static_cast<std::time_t>(std::hash<std::string_view>{}(content) % 300'000'000);
  std::tm parts{};
  // The reentrant form, since several connection threads may be building answers at once.
  gmtime_r(&when, &parts);
  char text[64] = {};
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

std::uint64_t ContentServer::bytes_sent(const std::string& path) const {
  const std::lock_guard lock(state_->mutex);
  const auto found = state_->bytes_sent.find(path);
  return found == state_->bytes_sent.end() ? 0 : found->second;
}

void ContentServer::set_fault(const std::string& path, Fault fault) {
  const std::lock_guard lock(state_->mutex);
  // Replaces an earlier fault for the path together with what was left of its counts.
  state_->faults.insert_or_assign(path, std::move(fault));
}

void ContentServer::clear_faults() {
  const std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

void ContentServer::release_stalls() {
  {
    const std::lock_guard lock(state_->mutex);
    ++state_->releases;
  }
  state_->changed.notify_all();
}

std::vector<LoggedRequest> ContentServer::requests() const {
  const std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::vector<std::string> ContentServer::targets() const {
  std::vector<std::string> out;
  // requests() takes the lock and returns a copy, so this must not hold the mutex, which is not
  // recursive.
  for (const auto& request : requests()) out.push_back(request.target);
  return out;
}

std::size_t ContentServer::connection_count() const {
  const std::lock_guard lock(state_->mutex);
  return state_->connections;
}

void ContentServer::clear_log() {
  const std::lock_guard lock(state_->mutex);
  state_->log.clear();
  state_->connections = 0;
  state_->bytes_sent.clear();
  // Later wait_for_stalls() calls count from here. Faults stay in place, and requests already held
  // remain held.
  state_->stalls_reached = 0;
}

bool ContentServer::wait_for_stalls(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Counts stalls reached, including those released since; false means the timeout passed first.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->stalls_reached >= count; });
}

bool ContentServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // A request counts as soon as it is logged, which is before it is answered.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->log.size() >= count; });
}

}  // namespace launcher::testing
