/*
 * Escapes byte by byte, so a multi-byte character becomes several "%XX" groups.
 */
#include "base/percent_escape.hpp"

namespace launcher {

std::string percent_escaped(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // By hand: the C library's character classes follow the locale.
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(c);
      continue;
    }
    // char may be signed: byte 0xC3 would be negative and index outside the table. As unsigned it
    // gives HEX[12] and HEX[3], "%C3".
    const auto byte = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(HEX[byte >> 4]);
    out.push_back(HEX[byte & 0x0F]);
  }
  return out;
}

}  // namespace launcher
