/*
 * Computes MD5 through OpenSSL's EVP interface, from start() over any number of update() calls to
 * finish(), which returns hex text. The algorithm object is shared by all digests, while each
 * digest owns its context. A failed update() is kept as a flag and reported by finish().
 */
#include "downloader/digest/md5.hpp"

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

// Prefers the library's own reason, taken off this thread's error queue, to the fixed text.
std::string openssl_error(const char* fallback) {
  const unsigned long code = ERR_get_error();
  if (code == 0) return fallback;
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// Fetched once: an implicit fetch on every init costs a provider lookup per file.
const EVP_MD* md5_algorithm() {
  // Initialisation of a function-local static is thread-safe, so concurrent first calls fetch
  // once. A null result is kept as well and makes every start() fail.
  static const std::unique_ptr<EVP_MD, EvpMdDeleter> md(EVP_MD_fetch(nullptr, "MD5", nullptr));
  return md.get();
}

}  // namespace

struct Md5::Context {
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> ctx;
  bool failed = false;
};

Md5::Md5(std::unique_ptr<Context> context) : context_(std::move(context)) {}
Md5::~Md5() = default;
// Out of line: the context type is complete only here.
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

Result<Md5> Md5::start() {
  const EVP_MD* md = md5_algorithm();
  if (md == nullptr) return fail(openssl_error("MD5 is not available"));
  auto context = std::make_unique<Context>();
  context->ctx.reset(EVP_MD_CTX_new());
  if (!context->ctx || EVP_DigestInit_ex2(context->ctx.get(), md, nullptr) != 1) {
    return fail(openssl_error("MD5 could not be started"));
  }
  return Md5(std::move(context));
}

void Md5::update(std::span<const std::byte> bytes) {
  // After one failure the remaining input is skipped, as the result is lost already.
  if (bytes.empty() || context_->failed) return;
  if (EVP_DigestUpdate(context_->ctx.get(), bytes.data(), bytes.size()) != 1)
    context_->failed = true;
}

Result<std::string> Md5::finish() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // MD5 fills 16 bytes of the buffer, which lower_hex turns into 32 characters.
  if (context_->failed || EVP_DigestFinal_ex(context_->ctx.get(), digest.data(), &length) != 1) {
    return fail(openssl_error("MD5 digest failed"));
  }
  return lower_hex(std::span(digest.data(), length));
}

}  // namespace launcher::downloader
