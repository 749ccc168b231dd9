#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "downloader/digest/evp_digest.hpp"

namespace launcher::downloader {

// An MD5 digest fed piece by piece, for bytes digested while they arrive.
class Md5 {
 public:
  // Fails only when the crypto library offers no MD5 (a FIPS-only configuration).
  [[nodiscard]] static Result<Md5> start() {
    return EvpDigest::start("MD5", "MD5").transform([](EvpDigest digest) {
      return Md5(std::move(digest));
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

  // The digest as 32 lower-case hexadecimal characters. Ends the digest.
  [[nodiscard]] Result<std::string> finish() { return digest_.finish(); }

 private:
  explicit Md5(EvpDigest digest) : digest_(std::move(digest)) {}

  EvpDigest digest_;
};

}  // namespace launcher::downloader
