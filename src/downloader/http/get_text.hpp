#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/http/http_client.hpp"

namespace launcher::downloader {

struct TextResponse {
  long status = 0;
  std::string body;  // read only for a 2xx status; empty otherwise
};

// How long a document may be, and the error text of one that is longer.
struct DocumentLimit {
  std::uint64_t max_bytes = 0;
  std::string_view too_large;
};

// A GET for a small document (a manifest): the whole body as text when the final status is 2xx.
// A body longer than the limit (by its Content-Length, or as it arrives) ends the transfer with
// a Handler error whose text is the limit's, so that no server can fill memory with one.
HttpResult<TextResponse> get_text(const HttpClient& client, const std::string& url,
                                  const std::vector<HttpHeader>& headers,
                                  const DocumentLimit& limit);

}  // namespace launcher::downloader
