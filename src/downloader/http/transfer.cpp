#include "downloader/http/transfer.hpp"

#include <exception>
#include <optional>
#include <string_view>

#include "downloader/http/curl_handles.hpp"
#include "downloader/http/header_fields.hpp"

namespace launcher::downloader {
namespace {

// Follows the header lines of every response of the transfer (interim, redirects, final) and
// hands the final head to the caller before the first body byte.
class Transfer {
 public:
  Transfer(CURL* easy, const ResponseHandlers& handlers) : easy_(easy), handlers_(handlers) {}

  static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Transfer*>(self)->on_header_line({data, size * count});
  }

  static std::size_t body_callback(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Transfer*>(self)->on_body(data, size * count);
  }

  HttpResult<ResponseHead> finish(CURLcode code, const char* error_buffer) {
    if (code == CURLE_OK && !head_) deliver_head();
    if (exception_) std::rethrow_exception(exception_);
    if (handler_error_) return tl::unexpected(HttpError{HttpErrorKind::Handler, *handler_error_});
    // A finished or deliberately skipped body has had its head delivered.
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
    if (code == CURLE_OK || skipped_) return *head_;
    std::string message = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return tl::unexpected(
        HttpError{head_ ? HttpErrorKind::Stream : HttpErrorKind::Request, std::move(message)});
  }

 private:
  std::size_t on_header_line(std::string_view line) {
    if (head_) return line.size();  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {
      begin_response(line);
    } else if (trim_field(line).empty()) {
      // libcurl follows a 3xx that names a Location; it reads the next response itself.
      const bool interim = status_ >= 100 && status_ <= 199;
      const bool redirect = status_ >= 300 && status_ <= 399 && has_location_;
      if (!interim && !redirect && !deliver_head()) return 0;
    } else {
      read_field(line);
    }
    return line.size();
  }

  void begin_response(std::string_view status_line) {
    status_ = 0;
    has_location_ = false;
    has_transfer_encoding_ = false;
    content_length_.reset();
    fields_ = {};
    const auto space = status_line.find(' ');
    if (space == std::string_view::npos) return;
    const auto code = trim_field(status_line.substr(space + 1)).substr(0, 3);
    if (const auto value = parse_decimal(code)) status_ = static_cast<long>(*value);
  }

  void read_field(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = trim_field(line.substr(0, colon));
    const std::string_view value = trim_field(line.substr(colon + 1));
    if (equals_ignoring_case(name, "location")) {
      has_location_ = !value.empty();
    } else if (equals_ignoring_case(name, "content-length")) {
      content_length_ = parse_decimal(value);
    } else if (equals_ignoring_case(name, "transfer-encoding")) {
      has_transfer_encoding_ = true;
    } else if (equals_ignoring_case(name, "content-range")) {
      fields_.content_range = parse_content_range(value);
    } else if (equals_ignoring_case(name, "etag")) {
      fields_.etag = value;
    } else if (equals_ignoring_case(name, "last-modified")) {
      fields_.last_modified = value;
    } else if (equals_ignoring_case(name, "content-type")) {
      fields_.content_type = value;
    }
  }

  // False ends the transfer: the caller rejected the response or failed.
  bool deliver_head() {
    if (status_ == 0) curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
    // A transfer coding overrides a declared length; the length then says nothing.
    head_ = std::move(fields_);
    head_->status = status_;
    head_->content_length = has_transfer_encoding_ ? std::nullopt : content_length_;
    if (!handlers_.on_head) return true;
    try {
      auto choice = handlers_.on_head(*head_);
      if (!choice) {
        handler_error_ = std::move(choice.error());
        return false;
      }
      skipped_ = *choice == BodyChoice::Skip;
      return !skipped_;
    } catch (...) {
      exception_ = std::current_exception();
      return false;
    }
  }

  std::size_t on_body(const char* data, std::size_t size) {
    if (!head_ && !deliver_head()) return 0;
    if (size == 0 || !handlers_.on_piece) return size;
    try {
      auto written = handlers_.on_piece(ByteView(reinterpret_cast<const std::byte*>(data), size));
      if (!written) {
        handler_error_ = std::move(written.error());
        return 0;
      }
    } catch (...) {
      exception_ = std::current_exception();
      return 0;
    }
    return size;
  }

  CURL* easy_;
  const ResponseHandlers& handlers_;

  // The response whose header lines are being read.
  long status_ = 0;
  bool has_location_ = false;
  bool has_transfer_encoding_ = false;
  std::optional<std::uint64_t> content_length_;
  ResponseHead fields_;  // the other fields read so far

  std::optional<ResponseHead> head_;  // set once the final head was handed over
  bool skipped_ = false;
  std::optional<std::string> handler_error_;
  std::exception_ptr exception_;
};

// Clears the per-request settings that point at this call's stack, whatever way it leaves.
class RequestSettings {
 public:
  explicit RequestSettings(CURL* easy) : easy_(easy) {}
  RequestSettings(const RequestSettings&) = delete;
  RequestSettings& operator=(const RequestSettings&) = delete;
  ~RequestSettings() {
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, nullptr);
  }

 private:
  CURL* easy_;
};

}  // namespace

HttpResult<ResponseHead> perform_get(CURL* easy, const std::string& url,
                                     const std::vector<HttpHeader>& headers,
                                     const ResponseHandlers& handlers) {
  CurlSlist header_list;
  for (const auto& header : headers) {
    const std::string line = header.name + ": " + header.value;
    curl_slist* appended = curl_slist_append(header_list.get(), line.c_str());
    if (appended == nullptr) {
      return tl::unexpected(
          HttpError{HttpErrorKind::Request, curl_easy_strerror(CURLE_OUT_OF_MEMORY)});
    }
    (void)header_list.release();
    header_list.reset(appended);
  }

  Transfer transfer(easy, handlers);
  char error_buffer[CURL_ERROR_SIZE] = {};
  const RequestSettings settings(easy);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::body_callback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(easy);
  return transfer.finish(code, error_buffer);
}

}  // namespace launcher::downloader
