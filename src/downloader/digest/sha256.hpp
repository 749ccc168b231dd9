#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"

namespace launcher::downloader {

// A SHA-256 digest (OpenSSL EVP) fed piece by piece: the strong digest beside each MD5.
class Sha256 {
 public:
  // Fails only when the crypto library offers no SHA-256.
  [[nodiscard]] static Result<Sha256> start();

  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::span<const std::byte> bytes);

  // The digest as 64 lower-case hexadecimal characters. Ends the digest.
  [[nodiscard]] Result<std::string> finish();

 private:
  struct Context;
  explicit Sha256(std::unique_ptr<Context> context);

  std::unique_ptr<Context> context_;
};

}  // namespace launcher::downloader
