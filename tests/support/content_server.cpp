#include "support/content_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <stdexcept>

namespace launcher::testing {

struct ContentServer::State {
  std::filesystem::path root;
  int port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, Fault> faults;
  std::vector<LoggedRequest> log;
  std::size_t connections = 0;
  std::uint64_t next_connection = 1;
  std::uint64_t releases = 0;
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

  Fault take_fault(const std::string& path) {
    const std::lock_guard lock(mutex);
    const auto it = faults.find(path);
    if (it == faults.end()) return {};
    Fault fault = it->second;
    if (it->second.times && --*it->second.times == 0) faults.erase(it);
    return fault;
  }

  // Holds the calling request until release_stalls() (true) or the server stops (false).
  bool hold() {
    std::unique_lock lock(mutex);
    const std::uint64_t seen = releases;
    changed.wait(lock, [&] { return stopping || releases != seen; });
    return !stopping;
  }
};

// httplib listens with a backlog of 5; a burst of parallel clients then waits a second for
// SYN retransmits. Listening again on the bound socket only raises the limit.
class ContentServer::Listener : public httplib::Server {
 public:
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

  void enqueue(std::function<void()> fn) override {
    const std::uint64_t id = state_->open_connection();
    threads_.emplace_back([fn = std::move(fn), id] {
      CURRENT_CONNECTION = id;
      fn();
    });
  }

  void shutdown() override {
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  std::shared_ptr<ContentServer::State> state_;
  std::vector<std::thread> threads_;
};

int port_of(const sockaddr_storage& address) {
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
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    if (port_of(local) != port) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    found.emplace_back(fd, port_of(peer));
  }
  return found;
}

void close_connections(int port, std::optional<int> client_port = std::nullopt) {
  for (const auto& [fd, peer] : connection_sockets(port)) {
    if (!client_port || peer == *client_port) ::shutdown(fd, SHUT_RDWR);
  }
}

std::optional<std::string> read_served_file(const std::filesystem::path& root,
                                            const std::string& path) {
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
  BodyWriter(std::shared_ptr<ContentServer::State> state,
             std::shared_ptr<const std::string> content, const Fault& fault)
      : state_(std::move(state)), content_(std::move(content)), fault_(fault) {}

  bool operator()(std::size_t offset, httplib::DataSink& sink) {
    if (fault_.stall_after && !stalled_ && offset >= *fault_.stall_after) {
      stalled_ = true;
      if (!state_->hold()) return false;
    }
    if (fault_.cut_after && offset >= *fault_.cut_after) return false;
    std::size_t end = content_->size();
    if (fault_.cut_after) end = std::min(end, *fault_.cut_after);
    if (fault_.stall_after && !stalled_) end = std::min(end, *fault_.stall_after);
    if (offset >= end) {
      sink.done();  // only reached without a declared length
      return true;
    }
    const std::size_t n = std::min(fault_.piece_size.value_or(DEFAULT_PIECE), end - offset);
    return sink.write(content_->data() + offset, n);
  }

 private:
  std::shared_ptr<ContentServer::State> state_;
  std::shared_ptr<const std::string> content_;
  Fault fault_;
  bool stalled_ = false;
};

void serve(const std::shared_ptr<ContentServer::State>& state, const httplib::Request& request,
           httplib::Response& response) {
  const Fault fault = state->take_fault(request.path);
  if (fault.drop || (fault.stall_before_response && !state->hold())) {
    close_connections(state->port, request.remote_port);
    return;
  }
  std::optional<std::string> content = fault.body;
  int status = fault.status.value_or(fault.location ? 302 : 200);
  if (fault.location) response.set_header("Location", *fault.location);
  if (!content && !fault.status && !fault.location) {
    content = read_served_file(state->root, request.path);
    if (!content) status = 404;
  }
  if (!content) content = "status " + std::to_string(status);
  response.status = status;

  auto body = std::make_shared<const std::string>(std::move(*content));
  const std::size_t size = body->size();
  BodyWriter writer(state, std::move(body), fault);
  if (fault.omit_length) {
    response.set_chunked_content_provider(
        "application/octet-stream", [writer](std::size_t offset, httplib::DataSink& sink) mutable {
          return writer(offset, sink);
        });
  } else {
    response.set_content_provider(
        size, "application/octet-stream",
        [writer](std::size_t offset, std::size_t /*length*/, httplib::DataSink& sink) mutable {
          return writer(offset, sink);
        });
  }
}

LoggedRequest log_entry(const httplib::Request& request) {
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

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  const auto same = [](std::string_view a, std::string_view b) {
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
  if (root_.empty()) {
    own_root_.emplace();
    root_ = own_root_->path();
  }
  // A client that hangs up mid-body must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  state_->root = root_;
  server_->new_task_queue = [state = state_] { return new ConnectionThreads(state); };
  server_->set_keep_alive_max_count(100000);
  server_->set_tcp_nodelay(true);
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
    state_->stopping = true;
  }
  state_->changed.notify_all();
  server_->stop();
  // Idle keep-alive connections would otherwise hold the server's threads for seconds.
  close_connections(port_);
  listener_.join();
}

std::string ContentServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ContentServer::put(std::string_view path, std::string_view content) const {
  write_file(root_ / std::filesystem::path(path).relative_path(), content);
}

void ContentServer::set_fault(const std::string& path, Fault fault) {
  const std::lock_guard lock(state_->mutex);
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
}

bool ContentServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->log.size() >= count; });
}

}  // namespace launcher::testing
