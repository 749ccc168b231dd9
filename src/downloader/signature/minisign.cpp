/*
 * Checks minisign signatures with libsodium, over a file or over content in memory. Both sources
 * are wrapped as a reader that pushes blocks into a sink, so one routine decides for both: key id
 * first, then the content signature, then the global signature over the trusted comment. The file
 * functions reduce every verification failure to one message, while the in-memory check tells
 * which part failed. A SHA-256 can be taken from the same blocks as they pass.
 */
#include "downloader/signature/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "downloader/digest/sha256.hpp"

namespace launcher::signature {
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
    // A short block means end of file or a read error, and ferror tells them apart. A file of
    // 70000 bytes gives 65536 and then 4464; one of exactly 65536 needs a second, empty read,
    // which never reaches the sink.
    if (n < block.size()) return std::ferror(file.get()) == 0;
  }
}

// Feeds the signed content to `sink` in blocks; false when it cannot be read whole.
using ContentReader =
    std::function<bool(const std::function<void(const unsigned char*, std::size_t)>&)>;

bool signed_content_verifies(const ContentReader& read, const MinisignSignature& sig,
                             const MinisignPublicKey& key) {
  if (sig.algorithm == MinisignAlgorithm::Prehashed) {
    crypto_generichash_state state;
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    // Unkeyed BLAKE2b with a 64-byte result. The output length is mixed into the hash, so the same
    // size has to be given here and to the final call.
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    if (!read([&](const unsigned char* data, std::size_t n) {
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
  // Detached verification wants one contiguous buffer, so memory grows with the content here,
  // unlike the block-wise hashing above.
  if (!read([&](const unsigned char* data, std::size_t n) {
        content.insert(content.end(), data, data + n);
      })) {
    return false;
  }
  return crypto_sign_verify_detached(sig.signature.data(), content.data(), content.size(),
                                     key.key.data()) == 0;
}

// The trusted comment is bound to this signature: signature || comment.
bool comment_verifies(const MinisignSignature& sig, const MinisignPublicKey& key) {
  // The order and the exact bytes matter: 64 signature bytes, then the comment without its line
  // prefix. A comment of 10 bytes makes a message of 74.
  Bytes global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  return crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                     key.key.data()) == 0;
}

MinisignCheck check(const ContentReader& read, const MinisignSignature& sig,
                    const MinisignPublicKey& key) {
  // sodium_init answers 1 when the library is already initialised, so repeated calls pass and only
  // a negative value stops the check.
  if (sodium_init() < 0) return MinisignCheck::ContentMismatch;
  // Comparing ids before reading means content signed by another key is never read. The comment
  // comes last, so CommentMismatch also says that the content signature held.
  if (sig.key_id != key.id) return MinisignCheck::OtherKey;
  if (!signed_content_verifies(read, sig, key)) return MinisignCheck::ContentMismatch;
  if (!comment_verifies(sig, key)) return MinisignCheck::CommentMismatch;
  return MinisignCheck::Valid;
}

}  // namespace

namespace {

// Every block read for the check also goes to `seen`, when given.
using BlockObserver = std::function<void(const unsigned char*, std::size_t)>;

Status verify_file(const std::filesystem::path& file, std::string_view signature_base64,
                   std::string_view pubkey_base64, const BlockObserver& seen) {
  const auto key = read_minisign_public_key(pubkey_base64);
  const auto sig = read_minisign_signature(signature_base64);
  // Malformed key or signature text ends here, before the file is opened.
  if (!key || !sig) return fail(SIGNATURE_FAILED);
  const auto read = [&](const auto& sink) {
    return read_blocks(file, [&](const unsigned char* data, std::size_t n) {
      sink(data, n);
      // The observer gets the very buffer the verifier got, but before the verdict is known, so
      // what it gathers counts only once the check has succeeded.
      if (seen) seen(data, n);
    });
  };
  if (check(read, *sig, *key) != MinisignCheck::Valid) return fail(SIGNATURE_FAILED);
  return {};
}

}  // namespace

Status verify_minisign(const std::filesystem::path& file, std::string_view signature_base64,
                       std::string_view pubkey_base64) {
  return verify_file(file, signature_base64, pubkey_base64, nullptr);
}

Result<std::string> verify_minisign_sha256(const std::filesystem::path& file,
                                           std::string_view signature_base64,
                                           std::string_view pubkey_base64) {
  auto sha = downloader::Sha256::start();
  if (!sha) return fail(sha.error());
  if (auto verified = verify_file(file, signature_base64, pubkey_base64,
                                  [&](const unsigned char* data, std::size_t n) {
                                    sha->update(std::as_bytes(std::span(data, n)));
                                  });
      !verified) {
    return fail(std::move(verified.error()));
  }
  // Reached only after a successful check; on failure the partly fed hash is dropped. No second
  // reading takes place, so the digest describes exactly the verified bytes even if the file
  // changes afterwards.
  return sha->finish();
}

MinisignCheck check_minisign(std::string_view content, const MinisignSignature& sig,
                             const MinisignPublicKey& key) {
  const auto read = [&](const auto& sink) {
    // The content goes over as a single block, even when empty, and this reader cannot fail.
    sink(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    return true;
  };
  return check(read, sig, key);
}

}  // namespace launcher::signature
