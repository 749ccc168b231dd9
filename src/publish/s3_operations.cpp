/*
 * Builds the S3 requests, sends them through the S3Client and turns the answers into values or
 * errors. Most operations go through checked, which fails on a transport error or a status other
 * than success, and those that need the body's XML go on to xml_answer. head_object and list_parts
 * send directly, because for them some error statuses are ordinary answers. A multipart upload
 * runs in order: create_multipart_upload gives the id, upload_part gives an ETag for each part,
 * and complete_multipart_upload takes both; list_parts tells what an earlier run already sent.
 */
#include "publish/s3_operations.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "downloader/digest/md5.hpp"
#include "publish/s3_location.hpp"
#include "publish/s3_xml.hpp"

namespace launcher::publish {
namespace {

std::string shown(const S3Client& client, const std::string& key) {
  return client.location().shown(key);
}

// `what` names the action and starts both kinds of error text, so callers pass the error on
// unchanged.
[[nodiscard]] Result<S3Response> checked(const S3Client& client, const S3Request& request,
                                         const std::string& what) {
  auto response = client.send(request);
  if (!response) return fail(fmt::format("{}: {}", what, response.error()));
  if (!response->ok()) return fail(s3_failure(what, *response));
  return response;
}

// A 200 answer may still carry an error: S3 sends the status before it knows the outcome of a
// long operation.
[[nodiscard]] Result<S3Xml> xml_answer(const S3Response& response, const std::string& what) {
  auto xml = S3Xml::parse(response.body);
  if (!xml) return fail(fmt::format("{}: {}", what, xml.error()));
  // The root element decides, not the status; "Error" stands in when the body yields no readable
  // code or message.
  if (xml->root_name() == "Error") {
    return fail(fmt::format("{}: {}", what, s3_error_text(response.body).value_or("Error")));
  }
  return xml;
}

// Digits only: "120" builds up as 1, 12, 120, while an empty text or one like "12a" gives 0. A
// malformed number thus does not fail the listing it stands in.
std::uint64_t number_of(const std::string& text) {
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

std::string unquoted_etag(std::string_view etag) {
  // Both quotes must be there, so a lone quote stays, and so does a weak ETag, which starts with
  // W/.
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
    etag = etag.substr(1, etag.size() - 2);
  }
  return std::string(etag);
}

// Goes from hex to raw bytes to base64: 32 digits make 16 bytes, which make 24 characters. Text of
// another length or with other characters gives an empty string.
std::string content_md5(const std::string& md5_hex) {
  std::uint8_t bytes[16] = {};
  std::size_t length = 0;
  if (sodium_hex2bin(bytes, sizeof bytes, md5_hex.data(), md5_hex.size(), nullptr, &length,
                     nullptr) != 0 ||
      length != sizeof bytes) {
    return {};
  }
  // The length macro counts the terminating zero, so this is 25 characters and can be returned as
  // a C string.
  char text[sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_ORIGINAL)] = {};
  sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, sodium_base64_VARIANT_ORIGINAL);
  return text;
}

Result<std::map<std::string, ListedObject>> list_objects(const S3Client& client) {
  const S3Location& location = client.location();
  const std::string what = fmt::format("listing s3://{}/{}", location.bucket, location.prefix);
  std::map<std::string, ListedObject> objects;
  std::string token;
  for (;;) {
    S3Request request;
    request.bucket_level = true;
    // The parameters are put in name order, the order of SigV4's canonical query. The token is
    // opaque and may hold "/", "+" or "=", so it is encoded in full.
    request.query = token.empty() ? "" : "continuation-token=" + s3_encode(token, false) + "&";
    request.query += "list-type=2&prefix=" + s3_encode(location.prefix, false);
    auto response = checked(client, request, what);
    if (!response) return fail(response.error());
    auto xml = xml_answer(*response, what);
    if (!xml) return fail(xml.error());
    for (auto& record : xml->records("Contents")) {
      const std::string& key = record["Key"];
      // Guards the substr below, which relies on the key starting with the prefix. With prefix
      // "maps/", "maps/a/b" is stored as "a/b", the form that the other operations take as `key`.
      if (!key.starts_with(location.prefix)) continue;
      objects[key.substr(location.prefix.size())] = {number_of(record["Size"]),
                                                     unquoted_etag(record["ETag"])};
    }
    // An answer without IsTruncated counts as the last page.
    if (xml->text("IsTruncated").value_or("false") != "true") break;
    token = xml->text("NextContinuationToken").value_or("");
    // Going on with an empty token would ask for the first page again, without end.
    if (token.empty()) return fail(fmt::format("{}: a truncated listing without its token", what));
  }
  return objects;
}

Result<std::optional<S3Response>> head_object(const S3Client& client, const std::string& key) {
  S3Request request;
  request.method = "HEAD";
  request.key = key;
  auto response = client.send(request);
  if (!response) return fail(fmt::format("{}: {}", shown(client, key), response.error()));
  // A missing object is a success holding an empty optional; callers must test the Result first
  // and the optional second.
  if (response->status == 404) return std::optional<S3Response>();
  if (!response->ok()) return fail(s3_failure(shown(client, key), *response));
  return std::optional<S3Response>(std::move(*response));
}

Result<std::string> get_object(const S3Client& client, const std::string& key) {
  S3Request request;
  request.key = key;
  auto response = checked(client, request, shown(client, key));
  if (!response) return fail(response.error());
  return std::move(response->body);
}

// The request only views `body`, so the caller's bytes must stay in place until this returns. An
// answer without an ETag gives an empty string, not an error, since the object has been stored by
// then.
Result<std::string> put_object(const S3Client& client, const std::string& key,
                               std::span<const std::uint8_t> body, const std::string& md5_hex,
                               const std::vector<std::string>& headers) {
  S3Request request;
  request.method = "PUT";
  request.key = key;
  request.headers = headers;
  request.headers.push_back("Content-MD5: " + content_md5(md5_hex));
  request.body = body;
  auto response = checked(client, request, "writing " + shown(client, key));
  if (!response) return fail(response.error());
  const std::string* etag = response->header("etag");
  return etag != nullptr ? unquoted_etag(*etag) : std::string();
}

Status delete_objects(const S3Client& client, const std::vector<std::string>& keys) {
  const std::string what = fmt::format("deleting {} objects in s3://{}/{}", keys.size(),
                                       client.location().bucket, client.location().prefix);
  // In quiet mode the service reports just the keys it failed to delete, so an answer without
  // Error records means success.
  std::string body = "<Delete><Quiet>true</Quiet>";
  for (const std::string& key : keys) {
    // Keys stand in an XML body here, not in a URL, so they are XML-escaped instead of
    // percent-encoded, and the prefix is added by hand.
    body += "<Object><Key>" + xml_escaped(client.location().prefix + key) + "</Key></Object>";
  }
  body += "</Delete>";
  // A view into `body`, which must not change from here on: the same bytes are hashed and then
  // sent.
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(body.data()),  // NOLINT
                        body.size());
  auto md5 = downloader::Md5::start();
  if (!md5) return fail(md5.error());
  md5->update(std::as_bytes(bytes));
  auto md5_hex = md5->finish();
  if (!md5_hex) return fail(md5_hex.error());
  S3Request request;
  request.method = "POST";
  request.bucket_level = true;
  request.query = "delete=";
  request.headers = {"Content-Type: application/xml", "Content-MD5: " + content_md5(*md5_hex)};
  request.body = bytes;
  auto response = checked(client, request, what);
  if (!response) return fail(response.error());
  auto xml = xml_answer(*response, what);
  if (!xml) return fail(xml.error());
  const auto errors = xml->records("Error");
  if (!errors.empty()) {
    // Just the first failure is told. The other keys of the request may be gone already, so an
    // error here does not mean that nothing was deleted.
    auto error = errors.front();
    return fail(fmt::format("{}: {}: {}: {}", what, error["Key"], error["Code"], error["Message"]));
  }
  return {};
}

Result<std::string> create_multipart_upload(const S3Client& client, const std::string& key,
                                            const std::vector<std::string>& headers) {
  const std::string what = "starting the upload of " + shown(client, key);
  S3Request request;
  request.method = "POST";
  request.key = key;
  // The "=" without a value is how SigV4's canonical query writes a parameter that has none.
  request.query = "uploads=";
  // The object's type, caching and metadata headers belong to this request; the parts carry none
  // of them.
  request.headers = headers;
  auto response = checked(client, request, what);
  if (!response) return fail(response.error());
  auto xml = xml_answer(*response, what);
  if (!xml) return fail(xml.error());
  auto id = xml->text("UploadId");
  if (!id || id->empty()) return fail(fmt::format("{}: the answer names no upload", what));
  return *id;
}

Result<std::string> upload_part(const S3Client& client, const std::string& key,
                                const std::string& upload_id, int part,
                                std::span<const std::uint8_t> body, const std::string& md5_hex) {
  const std::string what = fmt::format("writing part {} of {}", part, shown(client, key));
  S3Request request;
  request.method = "PUT";
  request.key = key;
  request.query = fmt::format("partNumber={}&uploadId={}", part, s3_encode(upload_id, false));
  request.headers.push_back("Content-MD5: " + content_md5(md5_hex));
  request.body = body;
  auto response = checked(client, request, what);
  if (!response) return fail(response.error());
  const std::string* etag = response->header("etag");
  // An error here, unlike in put_object: completing the upload has to name each part with its
  // ETag.
  if (etag == nullptr) return fail(fmt::format("{}: the answer carries no ETag", what));
  return unquoted_etag(*etag);
}

Result<UploadedParts> list_parts(const S3Client& client, const std::string& key,
                                 const std::string& upload_id) {
  const std::string what = "listing the parts already sent of " + shown(client, key);
  UploadedParts listed;
  std::string marker;
  for (;;) {
    S3Request request;
    request.key = key;
    // The marker is the last part number of the page before: after 1000 the next page starts at
    // 1001.
    request.query = marker.empty() ? "" : "part-number-marker=" + marker + "&";
    request.query += "uploadId=" + s3_encode(upload_id, false);
    auto response = client.send(request);
    if (!response) return fail(fmt::format("{}: {}", what, response.error()));
    // Told apart from failures so that the caller can decide how to go on; pages gathered so far
    // are dropped.
    if (response->status == 404) return UploadedParts{PartsAnswer::NoSuchUpload, {}};
    if (response->status == 405 || response->status == 501) {
      return UploadedParts{PartsAnswer::NotListable, {}};
    }
    if (!response->ok()) return fail(s3_failure(what, *response));
    auto xml = xml_answer(*response, what);
    if (!xml) return fail(xml.error());
    for (auto& record : xml->records("Part")) {
      const auto number = static_cast<int>(number_of(record["PartNumber"]));
      listed.parts[number] = {unquoted_etag(record["ETag"]), number_of(record["Size"])};
    }
    if (xml->text("IsTruncated").value_or("false") != "true") break;
    marker = xml->text("NextPartNumberMarker").value_or("");
    // With no marker to go on from, the parts gathered so far are the result.
    if (marker.empty()) break;
  }
  return listed;
}

Status complete_multipart_upload(const S3Client& client, const std::string& key,
                                 const std::string& upload_id,
                                 const std::map<int, std::string>& etags) {
  const std::string what = "completing the upload of " + shown(client, key);
  std::string body = "<CompleteMultipartUpload>";
  // S3 wants the parts in ascending order, which the std::map's key order gives. The quotes that
  // unquoted_etag took off are put back.
  for (const auto& [part, etag] : etags) {
    body += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>\"{}\"</ETag></Part>", part,
                        xml_escaped(etag));
  }
  body += "</CompleteMultipartUpload>";
  S3Request request;
  request.method = "POST";
  request.key = key;
  request.query = "uploadId=" + s3_encode(upload_id, false);
  request.headers.emplace_back("Content-Type: application/xml");
  request.body = std::span(reinterpret_cast<const std::uint8_t*>(body.data()),  // NOLINT
                           body.size());
  auto response = checked(client, request, what);
  if (!response) return fail(response.error());
  // Nothing is read from the answer, but it must be parsed: joining the parts can fail after the
  // status 200 was sent.
  auto xml = xml_answer(*response, what);
  if (!xml) return fail(xml.error());
  return {};
}

}  // namespace launcher::publish
