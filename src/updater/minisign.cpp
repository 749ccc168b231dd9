/*
 * Checks a file against a base64 minisign signature and public key with libsodium. verify_minisign
 * first parses both texts and matches their key ids, then checks the file's content, and last the
 * trusted comment. The file is read through read_blocks, which feeds either a running hash or a
 * buffer, depending on the signature's algorithm. Each failure gives the same SIGNATURE_FAILED, so
 * callers cannot tell a missing file from a bad signature.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "updater/minisign_files.hpp"

namespace launcher::updater {
namespace {

using Bytes = std::vector<unsigned char>;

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
    // A short read means end of file or an error, and only ferror tells them apart. A file of
    // exactly 131072 bytes takes two full blocks and then a read of 0, which ends the loop without
    // calling the sink.
    if (n < block.size()) return std::ferror(file.get()) == 0;
  }
}

bool signed_content_verifies(const std::filesystem::path& path, const MinisignSignature& sig,
                             const MinisignPublicKey& key) {
  // Prehashed signatures cover the unkeyed 64-byte BLAKE2b digest of the file, so memory use stays
  // constant whatever the package size. The length given to init and final must match.
  if (sig.algorithm == MinisignAlgorithm::Prehashed) {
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
  const auto key = read_minisign_public_key(pubkey_base64);
  const auto sig = read_minisign_signature(signature_base64);
  // The key id only tells which key was meant; the proof is in the two signature checks below.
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
