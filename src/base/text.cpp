/*
 * Handles text that may not be valid UTF-8, and formats bytes and sizes for people to read.
 * Validation, repair, lower-casing, trimming and quoting all walk the input with one strict
 * decoder, advancing by the length it reports. That length is at least 1, so every walk ends.
 * Functions that rebuild text encode the code points again, while trimming only returns a view
 * into the caller's bytes.
 */
#include "base/text.hpp"

#include <fmt/format.h>
#include <locale.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <cwctype>
#include <optional>

namespace launcher {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

struct Decoded {
  char32_t code_point;
  std::size_t length;  // bytes consumed; 1 for an invalid byte
  bool valid;
};

// One step of a strict UTF-8 decoder (no overlongs, no surrogates, at most U+10FFFF). An
// invalid sequence consumes its maximal valid prefix, so each bad run becomes one U+FFFD.
Decoded decode_one(std::string_view s, std::size_t i) {
  // `i` must be inside the text: the first byte is read without a check. The cast keeps bytes from
  // 0x80 up from turning negative.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t cp = 0;
  // Allowed range of the second byte, narrowed below for four lead bytes. Later bytes use the full
  // 0x80 to 0xBF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // After 0xE0 a smaller second byte would be an overlong form of something below U+0800; after
    // 0xED a larger one would encode a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    // After 0xF0 the limit excludes overlong forms of code points below U+10000; after 0xF4 it
    // excludes values above U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, 0xC0 and 0xC1 (which could only start overlong forms) and 0xF5
    // upwards end here.
    return {REPLACEMENT, 1, false};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    // `k` is the number of bytes accepted so far. In E2 82 41 the third byte fails with k = 2, so
    // the next step starts at 41 and the "A" is kept.
    if (i + k >= s.size()) return {REPLACEMENT, k, false};
    const unsigned char b = byte(i + k);
    const unsigned char low = k == 1 ? lo : 0x80;
    const unsigned char high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) return {REPLACEMENT, k, false};
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

// Does not check `cp`: surrogates and values above U+10FFFF must be kept out by the caller.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_unicode_whitespace(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The C.UTF-8 locale gives towlower the Unicode case tables whatever the process locale is.
locale_t utf8_ctype_locale() {
  // Created once and kept for the life of the process; null if the system has no such locale.
  static const locale_t locale =
      newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

char32_t to_lower(char32_t cp) {
  // ASCII is handled without the locale, so it is lower-cased even when the locale cannot be
  // created. Other characters then stay as they are.
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  const locale_t locale = utf8_ctype_locale();
  if (locale == static_cast<locale_t>(nullptr)) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale));
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_one(bytes, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_one(bytes, i);
    if (d.valid) {
      out.append(bytes.substr(i, d.length));
    } else {
      append_utf8(out, REPLACEMENT);
    }
    i += d.length;
  }
  return out;
}

std::string utf8_to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_one(text, i);
    // An invalid run decodes to U+FFFD, so it comes out replaced, as in utf8_lossy().
    append_utf8(out, to_lower(d.code_point));
    i += d.length;
  }
  return out;
}

std::string_view trim_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_one(text, begin);
    if (!d.valid || !is_unicode_whitespace(d.code_point)) break;
    begin += d.length;
  }
  // UTF-8 is decoded forwards, so the end is found by a second forward pass that remembers where
  // the last non-space character stopped. For " a b " begin is 1 and end moves to 2, then 4,
  // giving "a b". Text of spaces alone leaves end equal to begin, an empty view. Invalid bytes
  // count as text and are never trimmed.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const Decoded d = decode_one(text, i);
    i += d.length;
    if (!d.valid || !is_unicode_whitespace(d.code_point)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::string quote_escaped(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_one(text, i);
    const char32_t cp = d.code_point;
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          append_utf8(out, cp);
        }
    }
    i += d.length;
  }
  out += '"';
  return out;
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // High half first: 0x3F gives "3f".
    text.push_back(HEX[byte >> 4]);
    text.push_back(HEX[byte & 0x0F]);
  }
  return text;
}

std::string human_bytes(double bytes) {
  static constexpr std::array<const char*, 5> UNITS = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  // 1536 is divided once and prints as "1.5 KiB". The bound on `unit` stops at the last entry, so
  // 2048 TiB stays "2048.0 TiB".
  while (bytes >= 1024.0 && unit + 1 < UNITS.size()) {
    bytes /= 1024.0;
    ++unit;
  }
  return unit == 0 ? fmt::format("{:.0f} {}", bytes, UNITS[unit])
                   : fmt::format("{:.1f} {}", bytes, UNITS[unit]);
}

}  // namespace launcher
