#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "downloader/http/http_types.hpp"

namespace launcher::downloader {

// Runs one GET on `easy`, which carries the client's fixed settings, and tells apart a request
// that got no final response from a body that failed while streaming. Handler errors come back
// verbatim; an exception thrown by a handler is rethrown once libcurl has returned.
HttpResult<ResponseHead> perform_get(CURL* easy, const std::string& url,
                                     const std::vector<HttpHeader>& headers,
                                     const ResponseHandlers& handlers);

}  // namespace launcher::downloader
