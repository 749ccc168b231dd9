#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "downloader/http/http_options.hpp"
#include "downloader/http/http_types.hpp"

namespace launcher::downloader {

// The launcher's HTTP client over libcurl. A cheap, copyable handle: every copy shares one pool
// of connections (at most MAX_IDLE_CONNECTIONS_PER_HOST idle per host), one DNS cache and one
// TLS session cache, and may be used from any thread at once.
//
// Requests follow up to MAX_REDIRECTS redirects before the status is examined, verify HTTPS
// certificates against the system trust store, and send no user agent and no headers of our own
// beyond those the caller passes. Proxy settings from the environment are honoured, as libcurl
// does by default.
class HttpClient {
 public:
  // Fails only when libcurl or its TLS layer cannot be initialised; the text is the cause.
  [[nodiscard]] static Result<HttpClient> create(const HttpOptions& options = {});

  // A streaming GET. The response head goes to `handlers.on_head`, which decides whether the
  // body is read; pieces then go to `handlers.on_piece` as they arrive. Returns the final
  // response head, also when the body was skipped; callers check the status themselves.
  // `max_receive_speed` holds the body to that many bytes per second on average (0: no limit).
  HttpResult<ResponseHead> get(const std::string& url, const std::vector<HttpHeader>& headers,
                               const ResponseHandlers& handlers,
                               std::uint64_t max_receive_speed = 0) const;

 private:
  struct Shared;
  explicit HttpClient(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace launcher::downloader
