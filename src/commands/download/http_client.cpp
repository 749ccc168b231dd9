#include "commands/download/http_client.hpp"

#include "base/built_once.hpp"

namespace launcher::commands::download {
namespace {

// Never destroyed: command tasks may still be using it while the process exits.
BuiltOnce<downloader::HttpClient>& HTTP_CLIENT = *new BuiltOnce<downloader::HttpClient>();

}  // namespace

Result<downloader::HttpClient> get_http_client() {
  return HTTP_CLIENT.get([]() -> Result<downloader::HttpClient> {
    auto client = downloader::HttpClient::create();
    if (!client) return fail("Failed to create HTTP client: " + client.error());
    return client;
  });
}

}  // namespace launcher::commands::download
