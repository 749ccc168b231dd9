#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace launcher::publish {

// Signs documents as minisign does, with a secret key in minisign's own file format
// (scrypt-encrypted Ed25519 key, or unencrypted), so `minisign -V` and the launcher verify what
// it writes.
class MinisignSigner {
 public:
  // Reads and, where it is encrypted, decrypts the key; a wrong password is refused here, by
  // the checksum the file carries.
  [[nodiscard]] static Result<MinisignSigner> load(const std::filesystem::path& key_file,
                                                   std::string_view password);
  // Whether the key file needs a password at all.
  [[nodiscard]] static Result<bool> is_encrypted(const std::filesystem::path& key_file);

  MinisignSigner(MinisignSigner&& other) noexcept;
  MinisignSigner& operator=(MinisignSigner&&) = delete;
  MinisignSigner(const MinisignSigner&) = delete;
  MinisignSigner& operator=(const MinisignSigner&) = delete;
  ~MinisignSigner();

  // The text of a .minisig file for `file` (prehashed form) with `trusted_comment`.
  [[nodiscard]] Result<std::string> sign(const std::filesystem::path& file,
                                         std::string_view trusted_comment) const;

 private:
  MinisignSigner() = default;

  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

// A publication's signing: the key and the time of publication its comments carry.
struct DocumentSigning {
  const MinisignSigner* signer = nullptr;
  std::int64_t published = 0;  // seconds since 1970, UTC
  std::string channel{};       // named in the trusted comment; empty: none
};

// Writes "DOCUMENT.minisig" beside `document`, its trusted comment `comment_prefix` followed by
// the time of publication.
[[nodiscard]] Status sign_document(const DocumentSigning& signing,
                                   const std::filesystem::path& document,
                                   std::string_view comment_prefix);

// The password of an encrypted key as minisign takes it: the first line of `file` when one is
// given, else typed at the terminal without echo, else the first line of standard input.
[[nodiscard]] Result<std::string> read_key_password(const std::filesystem::path* file);

}  // namespace launcher::publish
