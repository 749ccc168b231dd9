#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "publish/s3_credentials.hpp"
#include "publish/s3_location.hpp"

namespace launcher::publish {

struct S3Request {
  const char* method = "GET";  // GET, HEAD, PUT, POST or DELETE
  std::string key;             // below the prefix; empty with `bucket_level`
  bool bucket_level = false;   // a request on the bucket itself (listings)
  // Already in canonical form: names sorted, values encoded with s3_encode, "name=" for a
  // name without value. libcurl signs the query as it is given.
  std::string query;
  std::vector<std::string> headers;  // "Name: value"
  std::span<const std::uint8_t> body;
  std::string body_sha256;  // hex SHA-256 of `body`; empty: computed here
};

struct S3Response {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  bool ok() const { return status >= 200 && status < 300; }
  const std::string* header(const std::string& lower_name) const;
};

// Requests to one bucket of an S3-compatible service, signed with AWS Signature V4 by libcurl
// (CURLOPT_AWS_SIGV4). Not the launcher's HTTP client: that one only reads, follows redirects
// and carries no credentials, where every request here is signed, most carry a body, and a
// redirect would have to be signed again. Connections are kept between requests; safe to use
// from several threads at once. A request that fails in transit, or that the service answers
// with 500, 502, 503 or 504, is tried again twice, a second and then two seconds later.
class S3Client {
 public:
  [[nodiscard]] static Result<S3Client> create(S3Location location, S3Credentials credentials,
                                               std::string ca_file = {});

  const S3Location& location() const;

  // The service's answer, whatever its status; an error only when no answer came.
  [[nodiscard]] Result<S3Response> send(const S3Request& request) const;

 private:
  struct Shared;
  explicit S3Client(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// "<what>: <status> <reason>: <Code>: <Message>", with a hint where the service refused the
// credentials or the signature.
std::string s3_failure(const std::string& what, const S3Response& response);

}  // namespace launcher::publish
