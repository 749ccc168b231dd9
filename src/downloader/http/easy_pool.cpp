/*
 * Keeps idle easy handles by origin for reuse, and derives that origin key from a URL.
 */
#include "downloader/http/easy_pool.hpp"

namespace launcher::downloader {

std::optional<CurlEasy> EasyPool::take(const std::string& origin) {
  const MutexLock lock(mutex_);
  const auto it = idle_.find(origin);
  if (it == idle_.end() || it->second.empty()) return std::nullopt;
  // The handle given back last goes out first, so the one idle for the shortest time is reused.
  CurlEasy handle = std::move(it->second.back());
  it->second.pop_back();
  return handle;
}

void EasyPool::give_back(const std::string& origin, CurlEasy handle) {
  CurlEasy surplus;
  {
    const MutexLock lock(mutex_);
    auto& handles = idle_[origin];
    if (handles.size() < max_idle_per_origin_) {
      handles.push_back(std::move(handle));
    } else {
      surplus = std::move(handle);
    }
  }
  // Closing a connection can block briefly (a TLS close notify); not under the lock.
  surplus.reset();
}

std::string url_origin(const std::string& url) {
  const CurlUrl parsed(curl_url());
  // A URL that does not parse becomes its own key and shares handles only with identical text.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return url;
  }
  const auto part = [&](CURLUPart which, unsigned flags) -> std::string {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK) return {};
    const CurlString owned(text);
    return owned.get();
  };
  // The flag fills in the scheme's port: an https URL without one yields 443, the same key as one
  // that spells out :443.
  return part(CURLUPART_SCHEME, 0) + "://" + part(CURLUPART_HOST, 0) + ":" +
         part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

}  // namespace launcher::downloader
