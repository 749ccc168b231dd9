#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace launcher::testing {

// What the link between the player and the server looks like.
struct LinkShape {
  std::chrono::microseconds one_way_delay{0};  // added to every byte in each direction
  std::uint64_t bytes_per_second = 0;          // per direction and connection; 0: no cap
};

// A TCP proxy on 127.0.0.1 (ephemeral port) that forwards every connection to an upstream
// loopback port, as a link with this delay and rate would: each byte arrives one delay after it
// was read (after its turn on the capped link), so a request and its answer cost one round trip.
// A side that closes its sending half is passed on once its bytes have arrived; a reset closes
// both. Stops on destruction, closing every connection.
class LatencyProxy {
 public:
  LatencyProxy(std::uint16_t upstream_port, LinkShape shape);
  LatencyProxy(const LatencyProxy&) = delete;
  LatencyProxy& operator=(const LatencyProxy&) = delete;
  ~LatencyProxy();

  std::uint16_t port() const { return port_; }
  std::string base_url() const;       // "http://127.0.0.1:<port>"
  std::uint64_t connections() const;  // accepted so far

  struct Loop;

 private:
  std::unique_ptr<Loop> loop_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The port of an "http://127.0.0.1:<port>" or "http://localhost:<port>/…" address.
std::uint16_t port_of(const std::string& base_url);

}  // namespace launcher::testing
