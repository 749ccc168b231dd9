#include "updater/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace launcher::updater {
namespace {

constexpr std::size_t KEY_ID_BYTES = 8;
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

using Bytes = std::vector<unsigned char>;

std::optional<Bytes> decode_base64(std::string_view text) {
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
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

struct PublicKey {
  std::array<unsigned char, KEY_ID_BYTES> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

std::optional<PublicKey> read_public_key(std::string_view base64) {
  const auto file = decode_base64(base64);
  if (!file) return std::nullopt;
  const auto lines = lines_of({reinterpret_cast<const char*>(file->data()), file->size()});
  if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) return std::nullopt;
  const auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::memcpy(key.id.data(), raw->data() + 2, KEY_ID_BYTES);
  std::memcpy(key.key.data(), raw->data() + 2 + KEY_ID_BYTES, key.key.size());
  return key;
}

enum class Algorithm {
  Legacy,     // "Ed": Ed25519 over the file itself
  Prehashed,  // "ED": Ed25519 over the file's BLAKE2b-512
};

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  std::array<unsigned char, KEY_ID_BYTES> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

std::optional<Signature> read_signature(std::string_view base64) {
  const auto file = decode_base64(base64);
  if (!file) return std::nullopt;
  const auto lines = lines_of({reinterpret_cast<const char*>(file->data()), file->size()});
  if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) ||
      !lines[2].starts_with(TRUSTED_PREFIX)) {
    return std::nullopt;
  }
  const auto raw = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  if (!raw || raw->size() != 2 + KEY_ID_BYTES + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return std::nullopt;
  }
  Signature sig;
  if ((*raw)[0] != 'E') return std::nullopt;
  if ((*raw)[1] == 'd') {
    sig.algorithm = Algorithm::Legacy;
  } else if ((*raw)[1] == 'D') {
    sig.algorithm = Algorithm::Prehashed;
  } else {
    return std::nullopt;
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, KEY_ID_BYTES);
  std::memcpy(sig.signature.data(), raw->data() + 2 + KEY_ID_BYTES, crypto_sign_BYTES);
  sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  std::memcpy(sig.global_signature.data(), global->data(), crypto_sign_BYTES);
  return sig;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads the file in blocks; false when it cannot be read to its end.
template <class Sink>
bool read_blocks(const std::filesystem::path& path, Sink&& sink) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  std::vector<unsigned char> block(1 << 16);
  for (;;) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), file.get());
    if (n > 0) sink(block.data(), n);
    if (n < block.size()) return std::ferror(file.get()) == 0;
  }
}

bool signed_content_verifies(const std::filesystem::path& path, const Signature& sig,
                             const PublicKey& key) {
  if (sig.algorithm == Algorithm::Prehashed) {
    crypto_generichash_state state;
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    if (!read_blocks(path, [&](const unsigned char* data, std::size_t n) {
          crypto_generichash_update(&state, data, n);
        })) {
      return false;
    }
    crypto_generichash_final(&state, digest.data(), digest.size());
    return crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                       key.key.data()) == 0;
  }
  // The legacy form signs the whole message at once.
  Bytes content;
  if (!read_blocks(path, [&](const unsigned char* data, std::size_t n) {
        content.insert(content.end(), data, data + n);
      })) {
    return false;
  }
  return crypto_sign_verify_detached(sig.signature.data(), content.data(), content.size(),
                                     key.key.data()) == 0;
}

}  // namespace

Status verify_minisign(const std::filesystem::path& file, std::string_view signature_base64,
                       std::string_view pubkey_base64) {
  if (sodium_init() < 0) return fail(SIGNATURE_FAILED);
  const auto key = read_public_key(pubkey_base64);
  const auto sig = read_signature(signature_base64);
  if (!key || !sig || sig->key_id != key->id) return fail(SIGNATURE_FAILED);
  if (!signed_content_verifies(file, *sig, *key)) return fail(SIGNATURE_FAILED);
  // The trusted comment is bound to this signature: signature || comment.
  Bytes global(sig->signature.begin(), sig->signature.end());
  global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global.data(), global.size(),
                                  key->key.data()) != 0) {
    return fail(SIGNATURE_FAILED);
  }
  return {};
}

}  // namespace launcher::updater
