#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "downloader/signature/minisign_files.hpp"

namespace launcher::signature {

inline constexpr const char* SIGNATURE_FAILED = "The signature verification failed";

// Verifies the file against a minisign signature. `pubkey_base64` is the base64 text of a
// minisign public key file; `signature_base64` the base64 text of a .minisig file. Both the
// signature over the file and the global signature over the trusted comment must hold, made by
// the key the public key file names. Any failure answers SIGNATURE_FAILED.
[[nodiscard]] Status verify_minisign(const std::filesystem::path& file,
                                     std::string_view signature_base64,
                                     std::string_view pubkey_base64);

// The same, answering the SHA-256 (lower-case hex) of the bytes it verified, taken in the same
// reading: whoever reads the file later can tell whether it still holds them.
[[nodiscard]] Result<std::string> verify_minisign_sha256(const std::filesystem::path& file,
                                                         std::string_view signature_base64,
                                                         std::string_view pubkey_base64);

// What a check of content in memory found, for callers that say which part failed.
enum class MinisignCheck {
  Valid,
  OtherKey,         // the signature names another key id
  ContentMismatch,  // the signature does not hold over the content
  CommentMismatch,  // the global signature does not hold over signature and trusted comment
};

// Checks `content` against a signature already read, with one key.
[[nodiscard]] MinisignCheck check_minisign(std::string_view content, const MinisignSignature& sig,
                                           const MinisignPublicKey& key);

}  // namespace launcher::signature
