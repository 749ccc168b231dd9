#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace launcher::signature {

inline constexpr std::size_t MINISIGN_KEY_ID_BYTES = 8;
inline constexpr std::size_t MINISIGN_PUBLIC_KEY_BYTES = 32;  // Ed25519
inline constexpr std::size_t MINISIGN_SIGNATURE_BYTES = 64;   // Ed25519

// A minisign public key file: "untrusted comment: …", then base64 of "Ed", the key id and the key.
struct MinisignPublicKey {
  std::array<unsigned char, MINISIGN_KEY_ID_BYTES> id{};
  std::array<unsigned char, MINISIGN_PUBLIC_KEY_BYTES> key{};

  friend bool operator==(const MinisignPublicKey&, const MinisignPublicKey&) = default;
};

enum class MinisignAlgorithm {
  Legacy,     // "Ed": Ed25519 over the file itself
  Prehashed,  // "ED": Ed25519 over the file's BLAKE2b-512
};

// A .minisig file: "untrusted comment: …", base64 of the algorithm, key id and signature,
// "trusted comment: …", and base64 of the global signature over signature and trusted comment.
struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::Prehashed;
  std::array<unsigned char, MINISIGN_KEY_ID_BYTES> key_id{};
  std::array<unsigned char, MINISIGN_SIGNATURE_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, MINISIGN_SIGNATURE_BYTES> global_signature{};

  friend bool operator==(const MinisignSignature&, const MinisignSignature&) = default;
};

// Both read the base64 text of the whole file, as the manifest and the update feed carry it.
// Nothing when the text is not such a file.
std::optional<MinisignPublicKey> read_minisign_public_key(std::string_view base64);
std::optional<MinisignSignature> read_minisign_signature(std::string_view base64);
// The same for the text of the .minisig file itself, as it is served beside a document.
std::optional<MinisignSignature> read_minisign_signature_file(std::string_view text);

}  // namespace launcher::signature
