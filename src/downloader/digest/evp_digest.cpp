/*
 * Computes a message digest over OpenSSL's EVP interface, for an algorithm chosen by name. start()
 * looks the algorithm up in a process-wide cache and prepares a context, update() feeds it bytes,
 * and one of the finish calls closes it. An error during update() is only remembered in the
 * context and comes out at the finish, so callers have a single place to check.
 */
#include "downloader/digest/evp_digest.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <map>
#include <mutex>
#include <string_view>

#include "base/text.hpp"

namespace launcher::downloader {
namespace {

struct EvpMdDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct EvpMdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using FetchedMd = std::unique_ptr<EVP_MD, EvpMdDeleter>;

// Takes the oldest entry off this thread's OpenSSL error queue; `fallback` serves when the queue
// is empty.
std::string openssl_error(const std::string& fallback) {
  const unsigned long code = ERR_get_error();
  if (code == 0) return fallback;
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// Fetched once per algorithm: an implicit fetch on every init costs a provider lookup per file.
const EVP_MD* fetched_algorithm(const char* name) {
  // The lock covers lookup and insertion, since digests may start on several threads. The map
  // keeps ownership, so the returned pointer outlives the call.
  static std::mutex mutex;
  static std::map<std::string, FetchedMd, std::less<>> fetched;
  const std::lock_guard lock(mutex);
  auto found = fetched.find(std::string_view(name));
  if (found == fetched.end()) {
    // A failed fetch is stored as null too, so later calls for that name return null without
    // trying again.
    found = fetched.emplace(name, FetchedMd(EVP_MD_fetch(nullptr, name, nullptr))).first;
  }
  return found->second.get();
}

}  // namespace

struct EvpDigest::Context {
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> ctx;
  std::string label;
  bool failed = false;
};

// Moving a digest away leaves it without a context; it must not be fed or finished afterwards.
EvpDigest::EvpDigest(std::unique_ptr<Context> context) : context_(std::move(context)) {}
EvpDigest::~EvpDigest() = default;
// Out of line: the context type is complete only here.
EvpDigest::EvpDigest(EvpDigest&&) noexcept = default;
EvpDigest& EvpDigest::operator=(EvpDigest&&) noexcept = default;

Result<EvpDigest> EvpDigest::start(const char* algorithm, const char* label) {
  const EVP_MD* md = fetched_algorithm(algorithm);
  if (md == nullptr) return fail(openssl_error(std::string(label) + " is not available"));
  auto context = std::make_unique<Context>();
  context->label = label;
  context->ctx.reset(EVP_MD_CTX_new());
  if (!context->ctx || EVP_DigestInit_ex2(context->ctx.get(), md, nullptr) != 1) {
    return fail(openssl_error(std::string(label) + " could not be started"));
  }
  return EvpDigest(std::move(context));
}

void EvpDigest::update(std::span<const std::byte> bytes) {
  if (bytes.empty() || context_->failed) return;
  if (EVP_DigestUpdate(context_->ctx.get(), bytes.data(), bytes.size()) != 1)
    context_->failed = true;
}

Result<std::vector<std::uint8_t>> EvpDigest::finish_bytes() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // The buffer fits the largest EVP digest; `length` says how much of it was filled, 32 bytes for
  // SHA-256.
  if (context_->failed || EVP_DigestFinal_ex(context_->ctx.get(), digest.data(), &length) != 1) {
    return fail(openssl_error(context_->label + " digest failed"));
  }
  return std::vector<std::uint8_t>(digest.begin(), digest.begin() + length);
}

Result<std::string> EvpDigest::finish() {
  return finish_bytes().map(
      [](const std::vector<std::uint8_t>& bytes) { return lower_hex(bytes); });
}

}  // namespace launcher::downloader
