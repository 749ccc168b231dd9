#pragma once

#include "base/result.hpp"
#include "downloader/http/http_client.hpp"

namespace launcher::commands::download {

// A handle to HTTP_CLIENT, the process's one HTTP client, built on the first call. Every
// content request of the launcher goes through it. A failed build fails with "Failed to create
// HTTP client: " and the cause, stores nothing, and is tried again by the next call.
[[nodiscard]] Result<downloader::HttpClient> get_http_client();

}  // namespace launcher::commands::download
