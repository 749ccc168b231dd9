#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "publish/s3_client.hpp"

namespace launcher::publish {

// The S3 operations an upload makes, each a checked request: an answer other than success
// is an error that says what was asked, the status and the service's own code and message.

struct ListedObject {
  std::uint64_t size = 0;
  std::string etag;  // without quotes
};

// Every object below the prefix, by key relative to it.
[[nodiscard]] Result<std::map<std::string, ListedObject>> list_objects(const S3Client& client);

// The object's headers, or none when there is no such object.
[[nodiscard]] Result<std::optional<S3Response>> head_object(const S3Client& client,
                                                            const std::string& key);

[[nodiscard]] Result<std::string> get_object(const S3Client& client, const std::string& key);

// Stores `body` under `key` with `headers`; the service checks it against `md5_hex`.
// Returns the object's ETag.
[[nodiscard]] Result<std::string> put_object(const S3Client& client, const std::string& key,
                                             std::span<const std::uint8_t> body,
                                             const std::string& md5_hex,
                                             const std::vector<std::string>& headers);

// Deletes the objects `keys` (at most 1000) in one request; an object the service could not
// delete is an error naming it.
[[nodiscard]] Status delete_objects(const S3Client& client, const std::vector<std::string>& keys);

[[nodiscard]] Result<std::string> create_multipart_upload(const S3Client& client,
                                                          const std::string& key,
                                                          const std::vector<std::string>& headers);

// Returns the part's ETag.
[[nodiscard]] Result<std::string> upload_part(const S3Client& client, const std::string& key,
                                              const std::string& upload_id, int part,
                                              std::span<const std::uint8_t> body,
                                              const std::string& md5_hex);

struct ListedPart {
  std::string etag;
  std::uint64_t size = 0;
};
enum class PartsAnswer { Listed, NoSuchUpload, NotListable };
struct UploadedParts {
  PartsAnswer answer = PartsAnswer::Listed;
  std::map<int, ListedPart> parts;
};
// The parts the service holds for an upload: none when the upload is gone, and
// NotListable from a service that does not offer the listing.
[[nodiscard]] Result<UploadedParts> list_parts(const S3Client& client, const std::string& key,
                                               const std::string& upload_id);

[[nodiscard]] Status complete_multipart_upload(const S3Client& client, const std::string& key,
                                               const std::string& upload_id,
                                               const std::map<int, std::string>& etags);

// The ETag as the services send it, without its quotes.
std::string unquoted_etag(std::string_view etag);

// The base64 of the 16 bytes an MD5 hex text stands for, as Content-MD5 carries them.
std::string content_md5(const std::string& md5_hex);

}  // namespace launcher::publish
