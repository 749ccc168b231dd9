/*
 * Sends real HTTP fetches through a proxy that delays traffic and can cap its rate, and checks
 * what reaches the client. A test starts a proxy in front of a server port with a link shape of
 * delay and bytes per second, then fetches through the proxy's own URL. Times are checked against
 * lower bounds alone, because a busy machine can make a transfer slower but must not make it beat
 * the link. The last two tests break the upstream side and expect the fetch to fail.
 */
#include "support/latency_proxy.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "base/unique_fd.hpp"
#include "downloader/http/get_text.hpp"
#include "downloader/http/http_client.hpp"
#include "support/content_server.hpp"

namespace launcher::testing {
namespace {

// 1 GiB, far above the 20 MiB of the largest body here, so the length limit plays no part in a
// result.
constexpr downloader::DocumentLimit ANY_LENGTH{std::uint64_t{1} << 30, "too long"};

using downloader::get_text;
using downloader::HttpClient;
using namespace std::chrono_literals;

// Byte i is i * 7 % 251, so the sequence repeats only every 251 bytes. A block of, say, 4096 bytes
// that is lost or sent twice shifts what follows and shows in a comparison.
std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i * 7 % 251);
  return out;
}

class LatencyProxyTest : public ::testing::Test {
 protected:
  ContentServer server;
  // Shared by the fetches of one test, which is what lets a second request reuse the first one's
  // connection.
  HttpClient client = *HttpClient::create();

  // The time one GET through `proxy` takes, and its body.
  std::pair<std::chrono::steady_clock::duration, std::string> timed_get(const LatencyProxy& proxy,
                                                                        const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    auto response = get_text(client, proxy.base_url() + path, {}, ANY_LENGTH);
    const auto took = std::chrono::steady_clock::now() - start;
    // An ASSERT would not compile in a function that returns a value. A failed fetch yields an
    // empty body instead, so the caller's comparison fails too.
    EXPECT_TRUE(response) << (response ? "" : response.error().message);
    return {took, response ? response->body : std::string()};
  }
};

TEST_F(LatencyProxyTest, EachRequestCostsARoundTripOnAKeptConnection) {
  server.put("small.txt", "hello");
  const LatencyProxy proxy(port_of(server.base_url()), LinkShape{40ms, 0});

  const auto [first, body] = timed_get(proxy, "/small.txt");
  const auto [second, again] = timed_get(proxy, "/small.txt");

  EXPECT_EQ(body, "hello");
  EXPECT_EQ(again, "hello");
  // 40 ms out and 40 ms back.
  EXPECT_GE(first, 80ms);
  EXPECT_GE(second, 80ms);
  EXPECT_EQ(proxy.connections(), 1U);
}

TEST_F(LatencyProxyTest, PassesLargeBodiesIntactAtTheCappedRate) {
  const std::string big = pattern(std::size_t{20} << 20);  // more than the proxy holds in flight
  const std::string capped = pattern(std::size_t{2} << 20);
  server.put("big.bin", big);
  server.put("capped.bin", capped);
  const LatencyProxy open_link(port_of(server.base_url()), LinkShape{1ms, 0});
  const LatencyProxy slow_link(port_of(server.base_url()), LinkShape{1ms, 8U << 20});

  const auto [open_took, open_body] = timed_get(open_link, "/big.bin");
  const auto [slow_took, slow_body] = timed_get(slow_link, "/capped.bin");

  // Compared as a bool, so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(open_body == big);
  EXPECT_TRUE(slow_body == capped);
  EXPECT_GE(slow_took, 250ms);  // 2 MiB at 8 MiB/s
}

TEST_F(LatencyProxyTest, AServerThatClosesMidBodyReachesTheClientAsACutTransfer) {
  server.put("cut.bin", pattern(100'000));
  server.set_fault("/cut.bin", Fault{.cut_after = 1000});
  const LatencyProxy proxy(port_of(server.base_url()), LinkShape{5ms, 0});

  const auto response = get_text(client, proxy.base_url() + "/cut.bin", {}, ANY_LENGTH);

  EXPECT_FALSE(response);
}

TEST_F(LatencyProxyTest, AnUpstreamThatIsGoneClosesTheConnection) {
  // Bound but not listening: a connect to it is refused, and no one else can take the port.
  const UniqueFd bound(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still zero here, so the kernel picks a free one, and getsockname then writes it
  // back into the address.
  ASSERT_EQ(::bind(bound.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(bound.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const LatencyProxy proxy(ntohs(address.sin_port), LinkShape{5ms, 0});

  const auto response = get_text(client, proxy.base_url() + "/any", {}, ANY_LENGTH);

  EXPECT_FALSE(response);
}

}  // namespace
}  // namespace launcher::testing
