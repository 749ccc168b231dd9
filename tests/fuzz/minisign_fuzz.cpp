// libFuzzer target over the minisign public key and signature readers. Each input is read as
// the base64 text the manifest and the feed carry, and as the file itself (base64-encoded here,
// so the mutations reach the lines inside). What is accepted must be written in the form it
// was read from: encoded again as a file, it must read back the same.
#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "downloader/signature/minisign_files.hpp"

namespace {

using launcher::signature::MinisignAlgorithm;
using launcher::signature::MinisignPublicKey;
using launcher::signature::MinisignSignature;
using launcher::signature::read_minisign_public_key;
using launcher::signature::read_minisign_signature;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "minisign reader: %s\n", what);
  std::abort();
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

template <class Array>
std::string bytes_of(const Array& array) {
  return {reinterpret_cast<const char*>(array.data()), array.size()};
}

std::string key_file(const MinisignPublicKey& key) {
  return "untrusted comment: minisign public key\n" +
         base64("Ed" + bytes_of(key.id) + bytes_of(key.key)) + "\n";
}

// Lines end in CR LF, so a comment that ends in CR keeps it.
std::string signature_file(const MinisignSignature& sig) {
  const std::string algorithm = sig.algorithm == MinisignAlgorithm::Legacy ? "Ed" : "ED";
  return "untrusted comment: signature\r\n" +
         base64(algorithm + bytes_of(sig.key_id) + bytes_of(sig.signature)) +
         "\r\ntrusted comment: " + sig.trusted_comment + "\r\n" +
         base64(bytes_of(sig.global_signature)) + "\r\n";
}

void check(std::string_view text) {
  if (const auto key = read_minisign_public_key(text)) {
    const auto again = read_minisign_public_key(base64(key_file(*key)));
    if (!again || *again != *key) broken("a public key does not read back the same");
  }
  if (const auto sig = read_minisign_signature(text)) {
    if (sig->trusted_comment.find('\n') != std::string::npos) broken("a comment spans lines");
    const auto again = read_minisign_signature(base64(signature_file(*sig)));
    if (!again || *again != *sig) broken("a signature does not read back the same");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input);
  check(base64(input));
  return 0;
}
