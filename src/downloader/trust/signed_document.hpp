#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "downloader/http/http_client.hpp"
#include "downloader/signature/minisign_files.hpp"

namespace launcher::downloader {

// The keys a deployment trusts to sign its content server's documents (an old and a new one
// while the operator moves to a new key). None: documents are taken unsigned, as they come.
using TrustedKeys = std::vector<signature::MinisignPublicKey>;

// Reads configured keys, each the base64 text of a minisign public key file (as the launcher's
// own update key is given). Fails naming the first that does not read.
[[nodiscard]] Result<TrustedKeys> read_trusted_keys(const std::vector<std::string>& base64_keys);

// The texts a document's signature fails with, as format strings taking one argument.
struct SignatureTexts {
  std::string_view request_failed;  // the HTTP client's description
  std::string_view bad_status;      // the status and its reason
  std::string_view refused;         // why the signature does not vouch for the document
};

// Fetches `document_url` + ".minisig" ("Cache-Control: no-store", like the document) and checks
// that one of `keys` signed `document` with it (either signature form), and that its trusted
// comment is `comment_prefix` followed by a time of publication, which it returns.
[[nodiscard]] Result<std::int64_t> verify_signed_document(
    const HttpClient& client, const std::string& document_url, std::string_view document,
    const TrustedKeys& keys, std::string_view comment_prefix, const SignatureTexts& texts);

// Whether `digest` is a SHA-256 as signed documents carry it: 64 lower-case hex characters.
bool is_sha256_hex(std::string_view digest);

}  // namespace launcher::downloader
