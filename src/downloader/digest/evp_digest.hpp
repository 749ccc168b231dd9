#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace launcher::downloader {

// A digest of the crypto library (OpenSSL EVP) fed piece by piece: the one implementation
// behind Md5 and Sha256.
class EvpDigest {
 public:
  // `algorithm` is the library's name for it ("MD5", "SHA256"), `label` the name errors use.
  // Fails when the library does not offer it (a FIPS-only configuration refuses MD5).
  [[nodiscard]] static Result<EvpDigest> start(const char* algorithm, const char* label);

  EvpDigest(EvpDigest&&) noexcept;
  EvpDigest& operator=(EvpDigest&&) noexcept;
  EvpDigest(const EvpDigest&) = delete;
  EvpDigest& operator=(const EvpDigest&) = delete;
  ~EvpDigest();

  void update(std::span<const std::byte> bytes);

  // The digest in lower-case hexadecimal. Ends the digest.
  [[nodiscard]] Result<std::string> finish();
  // The digest's bytes. Ends the digest.
  [[nodiscard]] Result<std::vector<std::uint8_t>> finish_bytes();

 private:
  struct Context;
  explicit EvpDigest(std::unique_ptr<Context> context);

  std::unique_ptr<Context> context_;
};

}  // namespace launcher::downloader
