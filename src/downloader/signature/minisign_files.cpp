/*
 * Turns minisign key and signature text into fixed-size structures, answering nothing for input
 * that does not fit the format. The base64 forms are decoded to the file's text first, then split
 * into lines whose binary parts are base64 again. Exact length checks come before the copies into
 * the arrays. No signature is verified here.
 */
#include "downloader/signature/minisign_files.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace launcher::signature {
namespace {

// The header states these sizes without including libsodium; its functions read that many bytes
// from the arrays, so a difference must stop the build.
static_assert(MINISIGN_PUBLIC_KEY_BYTES == crypto_sign_PUBLICKEYBYTES);
static_assert(MINISIGN_SIGNATURE_BYTES == crypto_sign_BYTES);

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

using Bytes = std::vector<unsigned char>;

std::optional<Bytes> decode_base64(std::string_view text) {
  // Room for three bytes per four characters, plus three for an incomplete group: 56 characters
  // reserve 45 bytes, of which a key record fills 42.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stops at a foreign character, so
  // only the comparison with the text's end rejects trailing garbage. Line ends and spaces are
  // skipped.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a small text file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line end adds no empty line: "a\r\nb\n" gives "a" and "b". The views point into
  // `text`, whose buffer must outlive them.
  while (!text.empty()) {
    const auto at = text.find('\n');
    auto line = text.substr(0, at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<MinisignPublicKey> read_minisign_public_key(std::string_view base64) {
  const auto file = decode_base64(base64);
  if (!file) return std::nullopt;
  const auto lines = lines_of(as_text(*file));
  if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) return std::nullopt;
  const auto raw = decode_base64(lines[1]);
  // Exactly 2 + 8 + 32 = 42 bytes, which keeps the fixed offsets of the copies below in bounds.
  if (!raw || raw->size() != 2 + MINISIGN_KEY_ID_BYTES + MINISIGN_PUBLIC_KEY_BYTES) {
    return std::nullopt;
  }
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  MinisignPublicKey key;
  std::memcpy(key.id.data(), raw->data() + 2, MINISIGN_KEY_ID_BYTES);
  std::memcpy(key.key.data(), raw->data() + 2 + MINISIGN_KEY_ID_BYTES, key.key.size());
  return key;
}

std::optional<MinisignSignature> read_minisign_signature(std::string_view base64) {
  const auto file = decode_base64(base64);
  if (!file) return std::nullopt;
  return read_minisign_signature_file(as_text(*file));
}

std::optional<MinisignSignature> read_minisign_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  // Line positions are fixed, and lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
      !lines[2].starts_with(TRUSTED_PREFIX)) {
    return std::nullopt;
  }
  const auto raw = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  // The first record must be 2 + 8 + 64 = 74 bytes, the global signature 64 with no tag or key id.
  if (!raw || raw->size() != 2 + MINISIGN_KEY_ID_BYTES + MINISIGN_SIGNATURE_BYTES || !global ||
      global->size() != MINISIGN_SIGNATURE_BYTES) {
    return std::nullopt;
  }
  MinisignSignature sig;
  if ((*raw)[0] != 'E') return std::nullopt;
  // Only the case of the second letter selects what was signed, the content or its hash.
  if ((*raw)[1] == 'd') {
    sig.algorithm = MinisignAlgorithm::Legacy;
  } else if ((*raw)[1] == 'D') {
    sig.algorithm = MinisignAlgorithm::Prehashed;
  } else {
    return std::nullopt;
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, MINISIGN_KEY_ID_BYTES);
  std::memcpy(sig.signature.data(), raw->data() + 2 + MINISIGN_KEY_ID_BYTES,
              MINISIGN_SIGNATURE_BYTES);
  // Copied into an owned string because the decoded buffer behind the view may end with the
  // caller. The prefix is cut off since the global signature does not cover it.
  sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  std::memcpy(sig.global_signature.data(), global->data(), MINISIGN_SIGNATURE_BYTES);
  return sig;
}

}  // namespace launcher::signature
