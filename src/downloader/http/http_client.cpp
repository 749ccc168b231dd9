#include "downloader/http/http_client.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <mutex>

#include "downloader/http/curl_handles.hpp"
#include "downloader/http/easy_pool.hpp"
#include "downloader/http/transfer.hpp"

namespace launcher::downloader {
namespace {

// curl_global_init is not safe to race with other libcurl calls on every build of the
// library, so it runs once, under a lock; a failure is tried again on the next call.
[[nodiscard]] Status initialise_libcurl() {
  static std::mutex mutex;
  static bool done = false;
  const std::lock_guard lock(mutex);
  if (done) return {};
  if (const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return fail(curl_easy_strerror(code));
  }
  if (curl_version_info(CURLVERSION_NOW)->ssl_version == nullptr) {
    return fail("libcurl was built without TLS support");
  }
  done = true;
  return {};
}

using ShareLocks = std::array<std::mutex, CURL_LOCK_DATA_LAST>;

void lock_share(CURL* /*easy*/, curl_lock_data data, curl_lock_access /*access*/, void* locks) {
  (*static_cast<ShareLocks*>(locks))[data].lock();
}

void unlock_share(CURL* /*easy*/, curl_lock_data data, void* locks) {
  (*static_cast<ShareLocks*>(locks))[data].unlock();
}

bool is_https(std::string_view url) {
  constexpr std::string_view SCHEME = "https://";
  return url.size() >= SCHEME.size() &&
         std::equal(SCHEME.begin(), SCHEME.end(), url.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

struct HttpClient::Shared {
  HttpOptions options;
  // Declaration order is teardown order in reverse: handles go before the share they use, and
  // the share before its locks.
  ShareLocks locks;
  CurlShare share;
  EasyPool pool{MAX_IDLE_CONNECTIONS_PER_HOST};

  Result<CurlEasy> new_handle() const {
    CurlEasy easy(curl_easy_init());
    if (!easy) return fail("Failed to initialise a transfer");
    CURL* e = easy.get();
    const CURLcode settings[] = {
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(e, CURLOPT_SHARE, share.get()),
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L),
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"),
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L),
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS),
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options.connect_timeout.count())),
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L),
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(options.stall_timeout.count())),
        // One cached connection per handle: the pool's size is then the number of idle
        // connections it keeps.
        curl_easy_setopt(e, CURLOPT_MAXCONNECTS, 1L),
        // A proxy's answer to CONNECT would otherwise look like the final response.
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
    };
    for (const CURLcode code : settings) {
      if (code != CURLE_OK) return fail(curl_easy_strerror(code));
    }
    if (!options.ca_file.empty()) {
      if (const CURLcode code = curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
          code != CURLE_OK) {
        return fail(curl_easy_strerror(code));
      }
    }
    return easy;
  }
};

HttpClient::HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Result<HttpClient> HttpClient::create(const HttpOptions& options) {
  if (auto ready = initialise_libcurl(); !ready) return fail(std::move(ready.error()));
  auto shared = std::make_shared<Shared>();
  shared->options = options;
  shared->share.reset(curl_share_init());
  if (!shared->share) return fail("Failed to initialise the shared connection state");
  CURLSH* share = shared->share.get();
  const CURLSHcode settings[] = {
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lock_share),
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlock_share),
      curl_share_setopt(share, CURLSHOPT_USERDATA, &shared->locks),
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION),
  };
  for (const CURLSHcode code : settings) {
    if (code != CURLSHE_OK) return fail(curl_share_strerror(code));
  }
  // Settings that libcurl refuses show up here rather than on the first request.
  if (auto probe = shared->new_handle(); !probe) return fail(std::move(probe.error()));
  return HttpClient(std::move(shared));
}

HttpResult<ResponseHead> HttpClient::get(const std::string& url,
                                         const std::vector<HttpHeader>& headers,
                                         const ResponseHandlers& handlers,
                                         std::uint64_t max_receive_speed) const {
  const std::string origin = url_origin(url);
  std::optional<CurlEasy> pooled = shared_->pool.take(origin);
  if (!pooled) {
    auto created = shared_->new_handle();
    if (!created)
      return tl::unexpected(HttpError{HttpErrorKind::Request, std::move(created.error())});
    pooled = std::move(*created);
  }
  CurlEasy easy = std::move(*pooled);
  const bool keep_https = shared_->options.https_stays_https && is_https(url);
  if (shared_->options.https_stays_https) {
    // Set for every request: a pooled handle keeps what the one before it set.
    curl_easy_setopt(easy.get(), CURLOPT_REDIR_PROTOCOLS_STR, keep_https ? "https" : "http,https");
  }
  // Set for every request too; libcurl keeps the average since the body began under it.
  curl_easy_setopt(easy.get(), CURLOPT_MAX_RECV_SPEED_LARGE,
                   static_cast<curl_off_t>(std::min<std::uint64_t>(
                       max_receive_speed, std::numeric_limits<curl_off_t>::max())));
  auto result = perform_get(easy.get(), url, headers, handlers);
  // The handle's connection now goes wherever the last redirect led.
  char* effective_url = nullptr;
  curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective_url);
  if (!result && keep_https && result.error().kind == HttpErrorKind::Request &&
      effective_url != nullptr && !is_https(effective_url)) {
    result.error().message = std::string(HTTPS_DOWNGRADE_REFUSED);
  }
  shared_->pool.give_back(effective_url != nullptr ? url_origin(effective_url) : origin,
                          std::move(easy));
  return result;
}

}  // namespace launcher::downloader
