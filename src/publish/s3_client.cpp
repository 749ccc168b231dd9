/*
 * Sends signed requests to an S3 service through libcurl. send() settles the payload hash once and
 * then calls send_once() up to three times; each call borrows an easy handle from a shared pool,
 * fills an Exchange through the two callbacks and returns the handle if the transfer succeeded. An
 * HTTP error status is still an answer, and callers can turn it into a message with s3_failure().
 * The pool is the only state that changes after create(), and a mutex guards it.
 */
#include "publish/s3_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "base/mutex.hpp"
#include "downloader/digest/sha256.hpp"
#include "downloader/http/curl_handles.hpp"
#include "downloader/http/http_options.hpp"
#include "downloader/http/status_text.hpp"
#include "publish/s3_xml.hpp"

namespace launcher::publish {
namespace {

using downloader::CurlEasy;
using downloader::CurlSlist;

// Counts the first try too, so there are at most two repeats.
constexpr int ATTEMPTS = 3;
// Listings and error bodies are small; a body past this is no answer of ours.
constexpr std::size_t MAX_BODY = std::size_t{64} << 20;

// What the callbacks of one transfer write to. `too_large` records why on_body stopped, as libcurl
// would report only a failed write.
struct Exchange {
  S3Response response;
  bool too_large = false;
};

// Returning fewer bytes than were given makes libcurl abort the transfer. A body of exactly 64 MiB
// is still taken; the block that would pass it is dropped whole.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (exchange->response.body.size() + n > MAX_BODY) {
    exchange->too_large = true;
    return 0;
  }
  exchange->response.body.append(data, n);
  return n;
}

// libcurl calls this once for each header line. "ETag: \"abc\"" is stored under "etag" with its
// quotes kept, and a header that comes twice keeps its last value.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    exchange->response.headers.clear();  // a 100 Continue came first
    return n;
  }
  const std::size_t colon = line.find(':');
  // The blank line that ends the headers has no colon. It must still be reported as consumed, or
  // libcurl would abort.
  if (colon == std::string_view::npos) return n;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
    value.remove_suffix(1);
  }
  exchange->response.headers[name] = std::string(value);
  return n;
}

Result<std::string> sha256_hex(std::span<const std::uint8_t> body) {
  auto digest = downloader::Sha256::start();
  if (!digest) return fail(digest.error());
  digest->update(std::as_bytes(body));
  return digest->finish();
}

// Statuses that can pass by themselves. Others, such as 403 or 404, go back to the caller at once.
bool worth_another_try(long status) {
  return status == 500 || status == 502 || status == 503 || status == 504;
}

}  // namespace

// The name must be given in lower case, as on_header stores it. The pointer leads into this
// response and is valid only as long as the response is; null means the header did not come.
const std::string* S3Response::header(const std::string& lower_name) const {
  const auto found = headers.find(lower_name);
  return found == headers.end() ? nullptr : &found->second;
}

// Shared by all copies of a client. Everything but `idle` is set in create() and only read
// afterwards, so it needs no lock.
struct S3Client::Shared {
  S3Location location;
  S3Credentials credentials;
  std::string ca_file;
  std::string sigv4;
  Mutex mutex;
  std::vector<CurlEasy> idle GUARDED_BY(mutex);

  // Prefers a used handle, because its open connection saves a new handshake. The result is empty
  // if libcurl cannot make a handle, which the caller has to check.
  CurlEasy take() {
    {
      const MutexLock lock(mutex);
      if (!idle.empty()) {
        CurlEasy easy = std::move(idle.back());
        idle.pop_back();
        // Clears the options but keeps the connections. Without it the handle would still point at
        // the headers, body and Exchange of its last request, which are gone.
        curl_easy_reset(easy.get());
        return easy;
      }
    }
    return CurlEasy(curl_easy_init());
  }
  void give_back(CurlEasy easy) {
    const MutexLock lock(mutex);
    idle.push_back(std::move(easy));
  }

  Result<S3Response> send_once(const S3Request& request, const std::string& payload_hash);
};

// One attempt. The URL, headers, body and `exchange` must all live until curl_easy_perform
// returns, since libcurl keeps plain pointers to several of them.
Result<S3Response> S3Client::Shared::send_once(const S3Request& request,
                                               const std::string& payload_hash) {
  CurlEasy easy = take();
  if (!easy) return fail("libcurl cannot start a request");
  CURL* curl = easy.get();
  std::string url =
      request.bucket_level ? location.bucket_url() + "/" : location.object_url(request.key);
  if (!request.query.empty()) url += "?" + request.query;

  curl_slist* raw = nullptr;
  const auto add = [&raw](const std::string& line) { raw = curl_slist_append(raw, line.c_str()); };
  // S3 requires the hash of the payload as a header and compares it with the body received, so it
  // has to match `request.body`.
  add("x-amz-content-sha256: " + payload_hash);
  if (!credentials.session_token.empty()) add("x-amz-security-token: " + credentials.session_token);
  // No "Name:" lines to drop a header libcurl would add: libcurl 7.88 signs those as empty
  // headers it then does not send, and the service refuses the signature.
  bool typed = false;
  for (const std::string& header : request.headers) {
    add(header);
    typed = typed || header.starts_with("Content-Type:");
  }
  const std::string method = request.method;
  // Without a type of its own, a request with POSTFIELDS would be labelled as a web form by
  // libcurl. The test above is case-sensitive, so callers spell the header "Content-Type:".
  if ((method == "PUT" || method == "POST") && !typed)
    add("Content-Type: application/octet-stream");
  const CurlSlist headers(raw);

  Exchange exchange;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, credentials.access_key_id.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, credentials.secret_access_key.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  // Keeps libcurl from using signals for timeouts, which does not work with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(downloader::CONNECT_TIMEOUT.count()));
  // Limits silence, not total time: a large upload may take as long as it needs while at least one
  // byte per second moves.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(downloader::STALL_TIMEOUT.count()));
  if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  if (method == "HEAD") {
    // Besides choosing HEAD, this tells libcurl to expect no body; changing only the method word
    // would leave it waiting for one.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "PUT" || method == "POST") {
    // The body from memory, so libcurl sends it as it was hashed.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    // libcurl does not copy these bytes. An empty body is passed as "" because a null pointer
    // would make libcurl ask its read callback for data.
    curl_easy_setopt(
        curl, CURLOPT_POSTFIELDS,
        request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data()));
    // POSTFIELDS implies POST; this puts the real method in its place, so PUT takes the same path.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method);
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method);
  }
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.response.status);
  if (code != CURLE_OK) {
    // Asked first, since the libcurl code would only speak of a write error. On either return the
    // handle is destroyed rather than pooled.
    if (exchange.too_large) return fail("the answer is larger than any the upload expects");
    return fail(fmt::format("{} ({})", curl_easy_strerror(code), location.endpoint));
  }
  give_back(std::move(easy));
  return std::move(exchange.response);
}

Result<S3Client> S3Client::create(S3Location location, S3Credentials credentials,
                                  std::string ca_file) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("libcurl cannot start");
  auto shared = std::make_shared<Shared>();
  // Built before `location` is moved from on the next line. For the region "eu-west-1" it is
  // "aws:amz:eu-west-1:s3".
  shared->sigv4 = fmt::format("aws:amz:{}:s3", location.region);
  shared->location = std::move(location);
  shared->credentials = std::move(credentials);
  shared->ca_file = std::move(ca_file);
  return S3Client(std::move(shared));
}

const S3Location& S3Client::location() const { return shared_->location; }

Result<S3Response> S3Client::send(const S3Request& request) const {
  std::string payload_hash = request.body_sha256;
  // A caller that already knows the hash saves a pass over the body. Either way the same hash
  // serves every attempt.
  if (payload_hash.empty()) {
    auto hashed = sha256_hex(request.body);
    if (!hashed) return fail(hashed.error());
    payload_hash = std::move(*hashed);
  }
  std::string last_error;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    // Answers of 503, 503 and 200 mean waits of one and two seconds and then success. A third 503
    // is returned as an answer, so the caller sees the service's own message.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(attempt));
    auto answer = shared_->send_once(request, payload_hash);
    if (answer && !worth_another_try(answer->status)) return answer;
    if (answer && attempt + 1 == ATTEMPTS) return answer;
    if (!answer) last_error = answer.error();
  }
  // Reached only if the last attempt brought no answer, so this is the error of that attempt.
  return fail(last_error);
}

std::string s3_failure(const std::string& what, const S3Response& response) {
  std::string text = fmt::format("{}: {}", what, downloader::status_text(response.status));
  if (auto error = s3_error_text(response.body)) {
    text += ": " + *error;
    static constexpr std::string_view REFUSED[] = {"InvalidAccessKeyId", "SignatureDoesNotMatch",
                                                   "AccessDenied", "ExpiredToken", "InvalidToken"};
    // The error text begins with the service's code, so comparing its start is enough. A 403 with
    // some other code gets no hint.
    if (std::any_of(std::begin(REFUSED), std::end(REFUSED),
                    [&](std::string_view code) { return error->starts_with(code); })) {
      text += " (check the credentials and the region)";
    }
  } else if (response.status == 403) {
    // No error text could be read from the body, as with HEAD, whose answers have none; the status
    // alone has to suggest the cause.
    text += " (check the credentials and the region)";
  }
  return text;
}

}  // namespace launcher::publish
