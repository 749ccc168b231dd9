// Fetches the manifest at BASE and downloads its archive into DIR the way a synchronisation does
// (the launcher's HTTP client, progress events, size and MD5 check), so a script can time the
// archive download against curl from the same server. Prints the number of "download-progress"
// events, the archive's size, the seconds until the last byte arrived (the event at the total)
// and the seconds until the archive was verified.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/app_handle.hpp"
#include "commands/download/http_client.hpp"
#include "downloader/client/download_archive.hpp"
#include "downloader/client/fetch_manifest.hpp"

namespace {

using Clock = std::chrono::steady_clock;

class CountingApp final : public launcher::AppHandle {
 public:
  void emit(std::string_view /*event*/, std::string /*payload*/) noexcept override {
    ++events;
    last_event = Clock::now();
  }
  std::atomic<unsigned long long> events{0};
  Clock::time_point last_event;
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BASE DIR\n", argv[0]);
    return 2;
  }
  const auto client = launcher::commands::download::get_http_client();
  if (!client) return std::fprintf(stderr, "%s\n", client.error().c_str()), 1;
  const auto manifest = launcher::downloader::fetch_manifest(*client, argv[1]);
  if (!manifest) return std::fprintf(stderr, "%s\n", manifest.error().c_str()), 1;
  CountingApp app;
  const auto start = Clock::now();
  const launcher::downloader::SyncContext sync{app, *client, argv[2], std::nullopt};
  const auto archive =
      launcher::downloader::download_archive(sync, argv[1], manifest->archive, argv[2]);
  const auto verified = Clock::now();
  if (!archive) return std::fprintf(stderr, "%s\n", archive.error().c_str()), 1;
  std::printf("%llu %llu %.3f %.3f\n", app.events.load(),
              static_cast<unsigned long long>(manifest->archive.size),
              seconds_between(start, app.last_event), seconds_between(start, verified));
  return 0;
}
