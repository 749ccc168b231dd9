/*
 * Computes SHA-256 through OpenSSL's EVP interface: start() prepares a context, update() adds
 * bytes in order, and finish() gives the hex text. How the input is cut into pieces does not
 * affect the result. An update() that fails marks the context, and finish() then returns the error
 * instead of a digest.
 */
#include "downloader/digest/sha256.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>

#include "base/text.hpp"

namespace launcher::downloader {
namespace {

struct EvpMdDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct EvpMdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Reading the code also removes it from this thread's error queue, so the next failure does not
// report it again.
std::string openssl_error(const char* fallback) {
  const unsigned long code = ERR_get_error();
  if (code == 0) return fallback;
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// Fetched once: an implicit fetch on every init costs a provider lookup per file.
const EVP_MD* sha256_algorithm() {
  // Shared by all digests and fetched on first use under the language's thread-safe static
  // initialisation. A null is remembered too.
  static const std::unique_ptr<EVP_MD, EvpMdDeleter> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  return md.get();
}

}  // namespace

struct Sha256::Context {
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> ctx;
  // Lets update() return nothing: finish() checks this before it asks for the digest.
  bool failed = false;
};

Sha256::Sha256(std::unique_ptr<Context> context) : context_(std::move(context)) {}
Sha256::~Sha256() = default;
// Out of line: the context type is complete only here.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Result<Sha256> Sha256::start() {
  const EVP_MD* md = sha256_algorithm();
  if (md == nullptr) return fail(openssl_error("SHA-256 is not available"));
  auto context = std::make_unique<Context>();
  context->ctx.reset(EVP_MD_CTX_new());
  if (!context->ctx || EVP_DigestInit_ex2(context->ctx.get(), md, nullptr) != 1) {
    return fail(openssl_error("SHA-256 could not be started"));
  }
  return Sha256(std::move(context));
}

void Sha256::update(std::span<const std::byte> bytes) {
  // An empty piece adds nothing to the digest, so the library call is skipped.
  if (bytes.empty() || context_->failed) return;
  if (EVP_DigestUpdate(context_->ctx.get(), bytes.data(), bytes.size()) != 1)
    context_->failed = true;
}

Result<std::string> Sha256::finish() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // SHA-256 fills 32 bytes, giving 64 hex characters.
  if (context_->failed || EVP_DigestFinal_ex(context_->ctx.get(), digest.data(), &length) != 1) {
    return fail(openssl_error("SHA-256 digest failed"));
  }
  return lower_hex(std::span(digest.data(), length));
}

}  // namespace launcher::downloader
