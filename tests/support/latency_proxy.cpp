/*
 * Forwards TCP connections through one thread that holds bytes back until their computed arrival
 * time. Each pass of the loop writes what is due, drops finished connections, polls until the next
 * arrival or socket event, then reads new bytes and stamps them. The constructor prepares the
 * sockets and the wake pipe before it starts that thread, and the destructor stops and joins it.
 * While it runs, the owner touches only the two atomics and the pipe's write end, so the
 * connections need no lock.
 */
#include "support/latency_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <list>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/unique_fd.hpp"

namespace launcher::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes read but not yet passed on, per direction: past this the proxy stops reading, as a
// receive window would, so a fast sender cannot fill memory.
constexpr std::size_t kMaxInFlight = std::size_t{8} << 20;
// The most one read takes. The limit is checked before reading, so a direction can go past
// kMaxInFlight by less than this.
constexpr std::size_t kReadSize = std::size_t{64} << 10;

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), std::string("latency proxy: ") + what);
}

void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw_errno("fcntl");
}

// Without this, small writes could wait for earlier ones to be acknowledged, adding a delay that
// the link's shape does not ask for.
void set_nodelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The bytes of one read, which share an arrival time. `written` counts those already sent on, so a
// partial write resumes where it stopped.
struct Chunk {
  Clock::time_point arrives;
  std::string bytes;
  std::size_t written = 0;
};

// One direction of a connection: what was read from `from` on its way to `to`.
struct Direction {
  // Ordered by arrival: `link_free` never goes back and the delay is constant, so looking at the
  // front is enough.
  std::deque<Chunk> queue;
  // Counts whole chunks: a partly written one still weighs its full size until it is popped.
  std::size_t in_flight = 0;
  Clock::time_point link_free{};  // when the capped link has sent everything queued so far
  bool read_closed = false;       // `from` sent its FIN
  bool write_closed = false;      // the FIN was passed on to `to`
  bool blocked = false;           // `to` would not take more; wait for POLLOUT

  bool wants_read() const { return !read_closed && in_flight < kMaxInFlight; }
  bool due(Clock::time_point now) const { return !queue.empty() && queue.front().arrives <= now; }
  bool done() const { return write_closed; }
};

// A pair of sockets that lives until both directions have passed on their FIN, so a half-closed
// connection still carries the answer. `broken` ends it at once, along with whatever is still
// queued.
struct Connection {
  UniqueFd client;
  UniqueFd upstream;
  Direction up;    // client → upstream
  Direction down;  // upstream → client
  bool broken = false;

  bool finished() const { return broken || (up.done() && down.done()); }
};

}  // namespace

struct LatencyProxy::Loop {
  LinkShape shape;
  std::uint16_t upstream_port = 0;
  UniqueFd listener;
  UniqueFd wake_read;
  UniqueFd wake_write;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> accepted{0};
  std::list<Connection> connections;

  void run() {
    std::vector<pollfd> fds;
    while (!stopping.load()) {
      const auto now = Clock::now();
      for (auto& connection : connections) {
        pass_on(connection, connection.up, connection.upstream.get(), now);
        pass_on(connection, connection.down, connection.client.get(), now);
      }
      // Must come before `fds` is filled: the loop after the poll pairs entries with connections
      // purely by position.
      connections.remove_if([](const Connection& connection) { return connection.finished(); });

      fds.clear();
      fds.push_back({listener.get(), POLLIN, 0});
      fds.push_back({wake_read.get(), POLLIN, 0});
      std::optional<Clock::time_point> next;
      for (auto& connection : connections) {
        const short client_events = events(connection.up, connection.down);
        const short upstream_events = events(connection.down, connection.up);
        fds.push_back({connection.client.get(), client_events, 0});
        fds.push_back({connection.upstream.get(), upstream_events, 0});
        for (const Direction* direction : {&connection.up, &connection.down}) {
          // A blocked direction waits for POLLOUT instead. Its front chunk is already due, so
          // counting it here would make the timeout 0 and keep the loop spinning.
          if (direction->queue.empty() || direction->blocked) continue;
          const auto arrives = direction->queue.front().arrives;
          if (!next || arrives < *next) next = arrives;
        }
      }
      int timeout = -1;
      if (next) {
        // Rounded up, since poll counts whole milliseconds: with 0.4 ms left, a timeout of 0 would
        // return early again and again, while 1 ms wakes once the chunk is due.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        throw_errno("poll");
      }
      // Entries 0 and 1 are the listener and the wake pipe; each connection then has two, client
      // first, in list order.
      std::size_t index = 2;
      const auto read_time = Clock::now();
      for (auto& connection : connections) {
        const short client_revents = fds[index++].revents;
        const short upstream_revents = fds[index++].revents;
        if (((client_revents | upstream_revents) & POLLERR) != 0) {
          connection.broken = true;
          continue;
        }
        if ((client_revents & POLLOUT) != 0) connection.down.blocked = false;
        if ((upstream_revents & POLLOUT) != 0) connection.up.blocked = false;
        if ((client_revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          take_in(connection, connection.up, connection.client.get(), read_time);
        }
        if ((upstream_revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          take_in(connection, connection.down, connection.upstream.get(), read_time);
        }
      }
      // Only now: a connection accepted before the loop above would be read with no entry of
      // its own in `fds`.
      if ((fds[0].revents & POLLIN) != 0) accept_one();
    }
  }

  // The events for the socket that `outgoing` reads from and `incoming` writes to.
  static short events(const Direction& outgoing, const Direction& incoming) {
    short wanted = 0;
    if (outgoing.wants_read()) wanted |= POLLIN;
    if (incoming.blocked) wanted |= POLLOUT;
    return wanted;
  }

  // Takes one connection per pass; others still pending make the next poll return at once.
  void accept_one() {
    UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) return;
    UniqueFd upstream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!upstream) return;
    const auto address = loopback(upstream_port);
    // Loopback answers a connect at once; a refused one closes the client, as a dead host would.
    if (::connect(upstream.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0) {
      return;
    }
    // Only after the connect: on a non-blocking socket it could report that it is still in
    // progress, which the check above would take for a refusal.
    for (const int fd : {client.get(), upstream.get()}) {
      set_nonblocking(fd);
      set_nodelay(fd);
    }
    // Clients whose upstream connect failed have returned by now and are not counted.
    accepted.fetch_add(1);
    connections.push_back(Connection{std::move(client), std::move(upstream), {}, {}, false});
  }

  // Reads once and queues the bytes with their arrival time. At the in-flight limit it leaves them
  // in the socket, so the sender is slowed by TCP itself.
  void take_in(Connection& connection, Direction& direction, int from,
               Clock::time_point now) const {
    if (!direction.wants_read()) return;
    std::string bytes(kReadSize, '\0');
    const ssize_t n = ::recv(from, bytes.data(), bytes.size(), 0);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) connection.broken = true;
      return;
    }
    // A FIN only marks the direction; pass_on forwards it after the queue has drained.
    if (n == 0) {
      direction.read_closed = true;
      return;
    }
    bytes.resize(static_cast<std::size_t>(n));
    // A read starts its turn when the link is free, and idle time earns no credit. At 1,000,000
    // bytes per second with a 20 ms delay, 50,000 bytes read at 0 ms leave the link at 50 ms and
    // arrive at 70 ms; 50,000 more read at 10 ms leave at 100 ms and arrive at 120 ms.
    auto sent = std::max(now, direction.link_free);
    if (shape.bytes_per_second > 0) {
      sent += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
          static_cast<double>(n) / static_cast<double>(shape.bytes_per_second)));
    }
    direction.link_free = sent;
    direction.in_flight += bytes.size();
    direction.queue.push_back(Chunk{sent + shape.one_way_delay, std::move(bytes), 0});
  }

  // Writes due chunks until none is left or the socket takes no more. After an interrupted send
  // the chunk stays due, so the next pass tries again.
  static void pass_on(Connection& connection, Direction& direction, int to, Clock::time_point now) {
    while (!connection.broken && !direction.blocked && direction.due(now)) {
      Chunk& chunk = direction.queue.front();
      // MSG_NOSIGNAL turns a write to a closed peer into an error here; otherwise SIGPIPE could
      // end the whole test program.
      const ssize_t n = ::send(to, chunk.bytes.data() + chunk.written,
                               chunk.bytes.size() - chunk.written, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN) {
          direction.blocked = true;
        } else if (errno != EINTR) {
          connection.broken = true;
        }
        return;
      }
      chunk.written += static_cast<std::size_t>(n);
      if (chunk.written < chunk.bytes.size()) continue;
      direction.in_flight -= chunk.bytes.size();
      direction.queue.pop_front();
    }
    // Waiting for the empty queue keeps the FIN behind the last byte, and `write_closed` makes
    // sure it is passed on once.
    if (direction.read_closed && direction.queue.empty() && !direction.write_closed) {
      ::shutdown(to, SHUT_WR);
      direction.write_closed = true;
    }
  }
};

LatencyProxy::LatencyProxy(std::uint16_t upstream_port, LinkShape shape)
    : loop_(std::make_unique<Loop>()) {
  loop_->shape = shape;
  loop_->upstream_port = upstream_port;
  loop_->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!loop_->listener) throw_errno("socket");
  auto address = loopback(0);
  if (::bind(loop_->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
          0 ||
      ::listen(loop_->listener.get(), SOMAXCONN) != 0) {
    throw_errno("bind");
  }
  // The bind asked for port 0, so the port the system picked is known only from here.
  socklen_t length = sizeof address;
  if (::getsockname(loop_->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw_errno("getsockname");
  }
  port_ = ntohs(address.sin_port);
  std::array<int, 2> wake{};
  if (::pipe2(wake.data(), O_CLOEXEC) != 0) throw_errno("pipe");
  loop_->wake_read = UniqueFd(wake[0]);
  loop_->wake_write = UniqueFd(wake[1]);
  // Started last, as the loop reads everything set above without a lock. The raw pointer stays
  // valid because the destructor joins before `loop_` goes away.
  thread_ = std::thread([loop = loop_.get()] { loop->run(); });
}

// The poll may be waiting without a timeout, so the flag alone could go unseen. The byte is never
// read, so a poll that begins after the write returns at once too.
LatencyProxy::~LatencyProxy() {
  loop_->stopping.store(true);
  const char byte = 0;
  [[maybe_unused]] const auto ignored = ::write(loop_->wake_write.get(), &byte, 1);
  thread_.join();
}

std::string LatencyProxy::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::uint64_t LatencyProxy::connections() const { return loop_->accepted.load(); }

std::uint16_t port_of(const std::string& base_url) {
  const auto scheme = base_url.find("://");
  const auto colon = base_url.find(':', scheme == std::string::npos ? 0 : scheme + 3);
  if (colon == std::string::npos) throw std::invalid_argument("no port in " + base_url);
  const int port = std::stoi(base_url.substr(colon + 1));
  if (port <= 0 || port > 65535) throw std::invalid_argument("no port in " + base_url);
  return static_cast<std::uint16_t>(port);
}

}  // namespace launcher::testing
