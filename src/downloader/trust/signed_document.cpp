/*
 * Fetches the detached signature of a document, checks it against a list of keys, and takes the
 * time of publication from the signed comment. verify_document_signature comes first:
 * published_time compares text and checks no signature, so it must be given the comment which that
 * call returned. Failures are worded through the caller's SignatureTexts.
 */
#include "downloader/trust/signed_document.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "downloader/http/get_text.hpp"
#include "downloader/http/status_text.hpp"
#include "downloader/signature/minisign.hpp"
#include "downloader/trust/publication_comment.hpp"

namespace launcher::downloader {
namespace {

// The format arrives at run time, so fmt cannot check it while compiling. One that asks for more
// than the argument given throws fmt::format_error.
template <class... Args>
std::string text(std::string_view format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

// Why the signature does not vouch for the document, or nothing when a trusted key made it.
std::optional<std::string> refusal(std::string_view document,
                                   const signature::MinisignSignature& sig,
                                   const TrustedKeys& keys) {
  for (const auto& key : keys) {
    switch (signature::check_minisign(document, sig, key)) {
      case signature::MinisignCheck::Valid:
        return std::nullopt;
      // This is the one result that moves on to the next key. A mismatch ends the search with its
      // own reason.
      case signature::MinisignCheck::OtherKey:
        continue;
      case signature::MinisignCheck::ContentMismatch:
        return "the document is not the one that was signed";
      case signature::MinisignCheck::CommentMismatch:
        return "the trusted comment is not the one that was signed";
    }
  }
  // Reached when each key answered OtherKey, and also for an empty list. A caller that takes
  // documents unsigned must therefore not ask for the check at all.
  return fmt::format("signed by key {}, which is not trusted", lower_hex(sig.key_id));
}

}  // namespace

Result<TrustedKeys> read_trusted_keys(const std::vector<std::string>& base64_keys) {
  TrustedKeys keys;
  for (const std::string& text : base64_keys) {
    auto key = signature::read_minisign_public_key(text);
    if (!key) {
      return fail(fmt::format("{} is not a minisign public key", quote_escaped(text)));
    }
    keys.push_back(*key);
  }
  return keys;
}

Result<std::string> verify_document_signature(const HttpClient& client,
                                              const std::string& document_url,
                                              std::string_view document, const TrustedKeys& keys,
                                              const SignatureTexts& texts) {
  auto response = get_text(client, document_url + ".minisig", {{"Cache-Control", "no-store"}},
                           {MAX_SIGNATURE_BYTES, "the signature file is larger than 8 KiB"});
  if (!response) return fail(text(texts.request_failed, response.error().message));
  if (!is_success(response->status)) {
    return fail(text(texts.bad_status, status_text(response->status)));
  }
  const auto sig = signature::read_minisign_signature_file(response->body);
  if (!sig) return fail(text(texts.refused, "not a minisign signature"));
  if (auto refused = refusal(document, *sig, keys)) return fail(text(texts.refused, *refused));
  return sig->trusted_comment;
}

Result<std::int64_t> published_time(const std::string& comment, std::string_view prefix,
                                    const SignatureTexts& texts) {
  // With the prefix "velmora-manifest version:7 published:", the comment "velmora-manifest
  // version:7 published:1765000000" leaves "1765000000". A comment for version 70 fails at the
  // space after the 7, and one that names another channel fails earlier.
  const auto published = comment.starts_with(prefix)
                             ? parse_published_time(std::string_view(comment).substr(prefix.size()))
                             : std::nullopt;
  if (!published) {
    return fail(text(texts.refused, fmt::format("the trusted comment {} is not {}<time>",
                                                quote_escaped(comment), prefix)));
  }
  return *published;
}

bool is_sha256_hex(std::string_view digest) {
  // Upper-case hex is refused, not converted.
  return digest.size() == 64 && std::ranges::all_of(digest, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace launcher::downloader
