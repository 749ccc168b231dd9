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

// What a deployment takes its content server's documents on.
struct Trust {
  TrustedKeys keys;  // none: documents are taken unsigned, as they come
  // The channel the trusted comments must name, so that one key can sign for two channels
  // without a document of one being replayed on the other; empty: they name none.
  std::string channel{};
  // An installation that accepted nothing before takes nothing published before this time
  // (seconds since 1970, UTC): how old a replay can be on first use.
  std::int64_t min_published = 0;
};

// Reads configured keys, each the base64 text of a minisign public key file (as the launcher's
// own update key is given). Fails naming the first that does not read.
[[nodiscard]] Result<TrustedKeys> read_trusted_keys(const std::vector<std::string>& base64_keys);

// The texts a document's signature fails with, as format strings taking one argument.
struct SignatureTexts {
  std::string_view request_failed;  // the HTTP client's description
  std::string_view bad_status;      // the status and its reason
  std::string_view refused;         // why the signature does not vouch for the document
};

// The longest signature file taken: minisign's are a few hundred bytes.
inline constexpr std::uint64_t MAX_SIGNATURE_BYTES = std::uint64_t{8} * 1024;

// Fetches `document_url` + ".minisig" ("Cache-Control: no-store", like the document; at most
// MAX_SIGNATURE_BYTES) and checks that one of `keys` signed the raw bytes of `document` with it
// (either signature form). Run before anything reads the document, so that nothing of an
// unsigned one is parsed. Returns the trusted comment, which the signature covers too.
[[nodiscard]] Result<std::string> verify_document_signature(const HttpClient& client,
                                                            const std::string& document_url,
                                                            std::string_view document,
                                                            const TrustedKeys& keys,
                                                            const SignatureTexts& texts);

// The time of publication that ends a verified trusted comment, which must be `prefix`
// followed by that time; else the refusal.
[[nodiscard]] Result<std::int64_t> published_time(const std::string& comment,
                                                  std::string_view prefix,
                                                  const SignatureTexts& texts);

// Whether `digest` is a SHA-256 as signed documents carry it: 64 lower-case hex characters.
bool is_sha256_hex(std::string_view digest);

}  // namespace launcher::downloader
