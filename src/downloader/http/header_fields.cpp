/*
 * Reads header values without allocating: trimming returns a view into its input, which must
 * outlive it, and parse_content_range combines the other helpers, giving nullopt as soon as one
 * part does not fit.
 */
#include "downloader/http/header_fields.hpp"

#include <charconv>

namespace launcher::downloader {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // ASCII letters only, whatever the locale: 'A' (65) becomes 'a' (97).
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_field(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so the end check is what rejects "12x"; a value
  // beyond 64 bits is reported through `error`.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  constexpr std::string_view UNIT = "bytes ";
  value = trim_field(value);
  if (value.size() < UNIT.size() || !equals_ignoring_case(value.substr(0, UNIT.size()), UNIT)) {
    return std::nullopt;
  }
  value.remove_prefix(UNIT.size());
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  // The dash must precede the slash, or the length slash - dash - 1 below would wrap.
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = parse_decimal(trim_field(value.substr(0, dash)));
  const auto last = parse_decimal(trim_field(value.substr(dash + 1, slash - dash - 1)));
  const std::string_view total_text = trim_field(value.substr(slash + 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{*first, *last};
  if (total_text != "*") {
    range.total = parse_decimal(total_text);
    // `last` is an inclusive position, so it must lie below the total: "0-499/500" passes,
    // "0-500/500" does not. For "*" the total stays unset.
    if (!range.total || *last >= *range.total) return std::nullopt;
  }
  return range;
}

}  // namespace launcher::downloader
