#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace launcher::downloader {

struct HttpHeader {
  std::string name;
  std::string value;
};

// The bytes a 206 answer carries: "Content-Range: bytes first-last/total".
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;                // inclusive
  std::optional<std::uint64_t> total{};  // absent for "*"
};

// The final response, after redirects.
struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length{};  // when the server declared one
  std::optional<ContentRange> content_range{};    // when the server declared a readable one
  std::string etag{};                             // empty when the server sent none
  std::string last_modified{};                    // empty when the server sent none
  std::string content_type{};                     // empty when the server sent none
};

// What identifies this version of the body for an "If-Range" request: its ETag when that is
// strong (a weak one may not be used there), else its Last-Modified date; empty when neither.
inline std::string range_validator(const ResponseHead& head) {
  if (!head.etag.empty() && !head.etag.starts_with("W/")) return head.etag;
  return head.last_modified;
}

inline bool is_success(long status) { return status >= 200 && status <= 299; }

enum class BodyChoice {
  Read,  // deliver the body piece by piece
  Skip,  // end the transfer without reading the body (the caller rejects the response)
};

using ByteView = std::span<const std::byte>;

struct ResponseHandlers {
  // Called once with the final response before any piece of its body. An error ends the
  // transfer and is handed back as it is. Unset: every body is read.
  std::function<Result<BodyChoice>(const ResponseHead&)> on_head;
  // Called for each non-empty piece of the body as it arrives. An error ends the transfer and
  // is handed back as it is. Unset: the body is read and dropped.
  std::function<Status(ByteView)> on_piece;
};

enum class HttpErrorKind {
  Request,  // the request could not be sent or no final response arrived (redirect loops too)
  Stream,   // the final response arrived but its body failed while streaming
  Handler,  // a handler returned an error; the message is the handler's own
};

struct HttpError {
  HttpErrorKind kind;
  std::string message;  // libcurl's description, or the handler's text
};

template <class T>
using HttpResult = tl::expected<T, HttpError>;

// The text of a failed file transfer: libcurl's description behind the caller's prefix for
// where it failed, or a handler's own text unchanged.
inline std::string transfer_error_text(const HttpError& error, std::string_view request_prefix,
                                       std::string_view stream_prefix) {
  switch (error.kind) {
    case HttpErrorKind::Request:
      return std::string(request_prefix) + error.message;
    case HttpErrorKind::Stream:
      return std::string(stream_prefix) + error.message;
    case HttpErrorKind::Handler:
      break;
  }
  return error.message;
}

}  // namespace launcher::downloader
