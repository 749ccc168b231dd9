// A link of a given round trip in front of a loopback server, for the transfer benchmarks.
// Prints the port it listens on, then forwards until it is sent SIGINT or SIGTERM.
// Usage: latency_proxy UPSTREAM_PORT ROUND_TRIP_MS [BYTES_PER_SECOND]
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "support/latency_proxy.hpp"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s UPSTREAM_PORT ROUND_TRIP_MS [BYTES_PER_SECOND]\n", argv[0]);
    return 2;
  }
  try {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocked before the proxy's thread starts, so only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    launcher::testing::LinkShape shape;
    shape.one_way_delay = std::chrono::microseconds(std::stoll(argv[2]) * 1000 / 2);
    if (argc == 4) shape.bytes_per_second = std::stoull(argv[3]);
    const launcher::testing::LatencyProxy proxy(static_cast<std::uint16_t>(std::stoi(argv[1])),
                                                shape);
    std::printf("%u\n", static_cast<unsigned>(proxy.port()));
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop_signals, &signal);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "latency_proxy: %s\n", error.what());
    return 1;
  }
}
