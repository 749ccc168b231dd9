#pragma once

#include <string>
#include <vector>

#include "downloader/http/http_client.hpp"

namespace launcher::downloader {

struct TextResponse {
  long status = 0;
  std::string body;  // read only for a 2xx status; empty otherwise
};

// A GET for a small document (a manifest): the whole body as text when the final status is 2xx.
HttpResult<TextResponse> get_text(const HttpClient& client, const std::string& url,
                                  const std::vector<HttpHeader>& headers);

}  // namespace launcher::downloader
