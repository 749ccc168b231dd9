#include "downloader/http/get_text.hpp"

namespace launcher::downloader {

HttpResult<TextResponse> get_text(const HttpClient& client, const std::string& url,
                                  const std::vector<HttpHeader>& headers) {
  std::string body;
  ResponseHandlers handlers;
  handlers.on_head = [&](const ResponseHead& head) -> Result<BodyChoice> {
    return is_success(head.status) ? BodyChoice::Read : BodyChoice::Skip;
  };
  handlers.on_piece = [&](ByteView piece) -> Status {
    body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  };
  auto head = client.get(url, headers, handlers);
  if (!head) return tl::unexpected(std::move(head.error()));
  return TextResponse{head->status, std::move(body)};
}

}  // namespace launcher::downloader
