#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "downloader/digest/evp_digest.hpp"

namespace launcher::downloader {

// A SHA-256 digest fed piece by piece: the strong digest beside each MD5.
class Sha256 {
 public:
  // Fails only when the crypto library offers no SHA-256.
  [[nodiscard]] static Result<Sha256> start() {
    return EvpDigest::start("SHA256", "SHA-256").transform([](EvpDigest digest) {
      return Sha256(std::move(digest));
    });
  }

  // The digest of `bytes` alone, in the form finish() gives.
  [[nodiscard]] static Result<std::string> of(std::span<const std::byte> bytes) {
    auto digest = start();
    if (!digest) return fail(std::move(digest.error()));
    digest->update(bytes);
    return digest->finish();
  }

  void update(std::span<const std::byte> bytes) { digest_.update(bytes); }

  // The digest as 64 lower-case hexadecimal characters. Ends the digest.
  [[nodiscard]] Result<std::string> finish() { return digest_.finish(); }
  // The digest's 32 bytes. Ends the digest.
  [[nodiscard]] Result<std::vector<std::uint8_t>> finish_bytes() { return digest_.finish_bytes(); }

 private:
  explicit Sha256(EvpDigest digest) : digest_(std::move(digest)) {}

  EvpDigest digest_;
};

}  // namespace launcher::downloader
