/*
 * Parses an HTTP Range header against a known size and formats the matching Content-Range values.
 * The header is split at commas and each part becomes a closed interval inside the content. One
 * malformed part discards the whole header, while a valid part outside the content is just left
 * out. If no interval remains, the request is unsatisfiable.
 */
#include "publish/byte_ranges.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace launcher::publish {
namespace {

std::string_view trim(std::string_view text) {
  const auto start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// Digits only: no sign, no white space inside, no overflow.
bool parse_number(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  const auto* end = text.data() + text.size();
  // from_chars stops at the first character that is not a digit, so "12x" fails because `stop` is
  // short of the end.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end;
}

// One range-spec: "a-b", "a-" or "-n". Returns false when it is malformed.
bool parse_spec(std::string_view spec, std::uint64_t size, std::vector<ByteRange>& satisfiable) {
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view from = spec.substr(0, dash);
  const std::string_view to = spec.substr(dash + 1);
  std::uint64_t first = 0;
  std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  if (from.empty()) {
    std::uint64_t suffix = 0;
    if (!parse_number(to, suffix)) return false;
    if (suffix == 0 || size == 0) return true;  // well-formed, just not satisfiable
    // For a size of 2000, "-500" gives 1500-1999, and "-5000" starts at 0.
    first = suffix >= size ? 0 : size - suffix;
  } else {
    if (!parse_number(from, first)) return false;
    if (!to.empty() && (!parse_number(to, last) || last < first)) return false;
    if (first >= size) return true;
  }
  // An open or overlong end is cut to the last byte: "0-9999" of 2000 bytes becomes 0-1999. The
  // returns above exclude size 0, so `size - 1` cannot wrap.
  satisfiable.push_back({first, std::min(last, size - 1)});
  return true;
}

}  // namespace

RangeRequest parse_range_header(std::string_view header, std::uint64_t size) {
  constexpr std::string_view UNIT = "bytes=";
  header = trim(header);
  if (header.size() < UNIT.size()) return {};
  for (std::size_t i = 0; i < UNIT.size(); ++i) {
    // The unit matches in either case, so "Bytes=" is accepted.
    if (std::tolower(static_cast<unsigned char>(header[i])) != UNIT[i]) return {};
  }
  RangeRequest request;
  bool any_spec = false;
  std::string_view rest = header.substr(UNIT.size());
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view spec = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (spec.empty()) continue;  // empty list elements are allowed
    if (!parse_spec(spec, size, request.ranges)) return {};
    any_spec = true;
  }
  // Covers "bytes=" and "bytes=,", which name no range at all and so are not unsatisfiable.
  if (!any_spec) return {};
  request.kind =
      request.ranges.empty() ? RangeRequest::Kind::Unsatisfiable : RangeRequest::Kind::Ranges;
  return request;
}

std::string content_range(const ByteRange& range, std::uint64_t size) {
  return fmt::format("bytes {}-{}/{}", range.first, range.last, size);
}

std::string unsatisfied_content_range(std::uint64_t size) {
  return fmt::format("bytes */{}", size);
}

// Decides whether a partial answer still fits the client's copy. Weak tags are refused, a quoted
// value must equal the tag, and other text must equal the date string exactly; an equivalent date
// written differently does not match.
bool if_range_matches(std::string_view if_range, std::string_view etag,
                      std::string_view last_modified) {
  if_range = trim(if_range);
  if (if_range.starts_with("W/")) return false;
  if (if_range.starts_with('"')) return if_range == etag;
  return !if_range.empty() && if_range == last_modified;
}

}  // namespace launcher::publish
