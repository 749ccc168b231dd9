/*
 * Ties each kind of libcurl handle to the call that releases it, through unique_ptr aliases.
 */
#pragma once

#include <curl/curl.h>

#include <memory>

namespace launcher::downloader {

// Owners of the libcurl handles used by the HTTP layer.
struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// libcurl refuses to clean up a share that an easy handle still uses, so those easy handles must
// be destroyed first.
struct CurlShareDeleter {
  void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// For text libcurl allocated, as curl_url_get does; it must not go to delete.
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlShare = std::unique_ptr<CURLSH, CurlShareDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

}  // namespace launcher::downloader
