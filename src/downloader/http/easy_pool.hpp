#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.hpp"
#include "downloader/http/curl_handles.hpp"

namespace launcher::downloader {

// Idle easy handles, each holding at most one open connection, filed by the origin that
// connection goes to. libcurl 7.88 does not support sharing one connection cache between
// threads (CURL_LOCK_DATA_CONNECT), so connections are reused by lending out whole handles.
class EasyPool {
 public:
  explicit EasyPool(std::size_t max_idle_per_origin) : max_idle_per_origin_(max_idle_per_origin) {}

  // The most recently returned handle for `origin`, if any.
  std::optional<CurlEasy> take(const std::string& origin);

  // Files the handle under `origin`; beyond the limit it is closed instead.
  void give_back(const std::string& origin, CurlEasy handle);

 private:
  const std::size_t max_idle_per_origin_;
  Mutex mutex_;
  std::map<std::string, std::vector<CurlEasy>, std::less<>> idle_ GUARDED_BY(mutex_);
};

// "scheme://host:port" of an absolute URL (the default port filled in), or the URL itself when
// libcurl cannot parse it.
std::string url_origin(const std::string& url);

}  // namespace launcher::downloader
