// Fetches the manifest at BASE and downloads its archive into DIR the way a synchronisation does
// (the launcher's HTTP client, progress events, size and MD5 check), so a script can time the
// archive download against curl from the same server. Prints the number of "download-progress"
// events and the archive's size.
#include <atomic>
#include <cstdio>
#include <string>

#include "commands/download/http_client.hpp"
#include "downloader/download_archive.hpp"
#include "downloader/fetch_manifest.hpp"
#include "lib/app_handle.hpp"

namespace {

class CountingApp final : public launcher::AppHandle {
 public:
  void emit(std::string_view /*event*/, std::string /*payload*/) noexcept override { ++events; }
  std::atomic<unsigned long long> events{0};
};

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
  const auto archive =
      launcher::downloader::download_archive(*client, argv[1], manifest->archive, argv[2], app);
  if (!archive) return std::fprintf(stderr, "%s\n", archive.error().c_str()), 1;
  std::printf("%llu %llu\n", app.events.load(),
              static_cast<unsigned long long>(manifest->archive.size));
  return 0;
}
