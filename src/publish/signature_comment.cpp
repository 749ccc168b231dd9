/*
 * Formats the comment text of a signature and encodes signature files as padded base64.
 */
#include "publish/signature_comment.hpp"

#include <fmt/format.h>
#include <sodium.h>

namespace launcher::publish {

// Nothing is put between the two, so any separator must already end `prefix`.
std::string signature_comment(std::string_view prefix, std::int64_t published) {
  return fmt::format("{}{}", prefix, published);
}

std::string minisig_base64(std::string_view minisig) {
  // The length libsodium reports includes a terminating zero: 3 input bytes need 4 characters plus
  // 1, and the string is cut from 5 back to 4.
  std::string out(sodium_base64_encoded_len(minisig.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(minisig.data()),
                    minisig.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace launcher::publish
