#include "publish/signature_comment.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <charconv>

namespace launcher::publish {

std::string client_comment_prefix(std::uint32_t version) {
  return fmt::format("velmora-manifest version:{} published:", version);
}

std::string hdmap_comment_prefix(std::string_view rev) {
  return fmt::format("velmora-hdmap rev:{} published:", rev);
}

std::string signature_comment(std::string_view prefix, std::int64_t published) {
  return fmt::format("{}{}", prefix, published);
}

std::optional<std::int64_t> parse_published_time(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string minisig_base64(std::string_view minisig) {
  std::string out(sodium_base64_encoded_len(minisig.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(minisig.data()),
                    minisig.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

}  // namespace launcher::publish
