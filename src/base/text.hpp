#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace launcher {

bool is_valid_utf8(std::string_view bytes);

// Decodes as UTF-8, replacing every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Unicode lower-casing, code point by code point; invalid bytes become U+FFFD first.
std::string utf8_to_lower(std::string_view text);

// Strips Unicode white space from both ends.
std::string_view trim_whitespace(std::string_view text);

// The text in double quotes with quotes, backslashes and control characters escaped by a
// backslash, as diagnostics show a user-supplied value.
std::string quote_escaped(std::string_view text);

// "12.3 MiB" style sizes for people.
std::string human_bytes(double bytes);

// Two lower-case hexadecimal digits per byte, as digests are written.
std::string lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace launcher
