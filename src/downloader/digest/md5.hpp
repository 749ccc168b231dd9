#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"

namespace launcher::downloader {

// An MD5 digest (OpenSSL EVP) fed piece by piece, for bytes digested while they arrive.
class Md5 {
 public:
  // Fails only when the crypto library offers no MD5 (a FIPS-only configuration).
  [[nodiscard]] static Result<Md5> start();

  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  ~Md5();

  void update(std::span<const std::byte> bytes);

  // The digest as 32 lower-case hexadecimal characters. Ends the digest.
  [[nodiscard]] Result<std::string> finish();

 private:
  struct Context;
  explicit Md5(std::unique_ptr<Context> context);

  std::unique_ptr<Context> context_;
};

}  // namespace launcher::downloader
