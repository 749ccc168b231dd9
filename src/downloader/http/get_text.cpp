/*
 * Collects a small body in memory under a size limit, which is tested on the declared length first
 * and again on the bytes as they arrive, because Content-Length may be absent.
 */
#include "downloader/http/get_text.hpp"

namespace launcher::downloader {

HttpResult<TextResponse> get_text(const HttpClient& client, const std::string& url,
                                  const std::vector<HttpHeader>& headers,
                                  const DocumentLimit& limit) {
  std::string body;
  ResponseHandlers handlers;
  handlers.on_head = [&](const ResponseHead& head) -> Result<BodyChoice> {
    // Not an error: the caller still gets the status, with an empty body.
    if (!is_success(head.status)) return BodyChoice::Skip;
    if (head.content_length && *head.content_length > limit.max_bytes) {
      return fail(std::string(limit.too_large));
    }
    return BodyChoice::Read;
  };
  handlers.on_piece = [&](ByteView piece) -> Status {
    // Tested before appending, so the body never exceeds max_bytes; exactly max_bytes is accepted.
    if (body.size() + piece.size() > limit.max_bytes) return fail(std::string(limit.too_large));
    body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  };
  auto head = client.get(url, headers, handlers);
  if (!head) return tl::unexpected(std::move(head.error()));
  return TextResponse{head->status, std::move(body)};
}

}  // namespace launcher::downloader
