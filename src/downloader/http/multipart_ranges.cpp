#include "downloader/http/multipart_ranges.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "downloader/http/header_fields.hpp"

namespace launcher::downloader {
namespace {

// Delimiter and header lines are short, and so is what stands between two parts; anything longer
// is not a multipart body we can use.
constexpr std::size_t MAX_HELD = std::size_t{8} * 1024;
constexpr std::size_t MAX_SECTION = std::size_t{16} * 1024;

}  // namespace

std::optional<std::string> byteranges_boundary(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  if (!equals_ignoring_case(trim_field(content_type.substr(0, semicolon)),
                            "multipart/byteranges")) {
    return std::nullopt;
  }
  std::string_view rest =
      semicolon == std::string_view::npos ? std::string_view() : content_type.substr(semicolon);
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the ';'
    const auto next = rest.find(';');
    const std::string_view parameter = trim_field(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos ||
        !equals_ignoring_case(trim_field(parameter.substr(0, equals)), "boundary")) {
      continue;
    }
    std::string_view value = trim_field(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

MultipartRanges::MultipartRanges(std::string boundary, Sink sink, PartCheck check)
    : delimiter_("--" + std::move(boundary)), sink_(std::move(sink)), check_(std::move(check)) {}

Status MultipartRanges::feed(ByteView piece) {
  while (!piece.empty()) {
    if (state_ == State::Closed) {  // the epilogue is ignored, up to a point
      section_ += piece.size();
      return section_ > MAX_SECTION ? fail("a multipart section is too long") : Status{};
    }
    if (state_ == State::Content) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, piece.size()));
      if (auto taken = sink_(offset_, piece.first(n)); !taken) return taken;
      offset_ += n;
      remaining_ -= n;
      piece = piece.subspan(n);
      if (remaining_ == 0) state_ = State::Delimiter;
      continue;
    }
    // Sections between contents are taken a line at a time from what is held.
    const auto* bytes = reinterpret_cast<const char*>(piece.data());
    const auto line_end = std::string_view(bytes, piece.size()).find('\n');
    const std::size_t n = line_end == std::string_view::npos ? piece.size() : line_end + 1;
    held_.append(bytes, n);
    piece = piece.subspan(n);
    section_ += n;
    if (held_.size() > MAX_HELD) return fail("a multipart line is too long");
    if (section_ > MAX_SECTION) return fail("a multipart section is too long");
    if (held_.back() != '\n') continue;
    Status taken;
    switch (state_) {
      case State::Delimiter:
        taken = take_delimiter();
        break;
      case State::Headers:
        taken = take_header_lines();
        break;
      case State::Content:
      case State::Closed:
        break;
    }
    if (!taken) return taken;
  }
  return {};
}

// One line that should hold the delimiter. Before the first part, lines of preamble are
// skipped; after a part, only the line end that ends its content may come first.
Status MultipartRanges::take_delimiter() {
  const std::string line = std::move(held_);
  held_.clear();
  std::string_view text = line;
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (text.empty()) return {};  // the line end before a delimiter
  if (!text.starts_with(delimiter_)) {
    if (first_) return {};
    return fail("a part ran on past its Content-Range");
  }
  const std::string_view after = text.substr(delimiter_.size());
  if (after.starts_with("--")) {
    if (first_) return fail("the multipart body holds no part");
    state_ = State::Closed;
    return {};
  }
  if (!trim_field(after).empty()) return fail("a multipart delimiter is followed by text");
  first_ = false;
  part_.reset();
  state_ = State::Headers;
  return {};
}

// One header line of a part; the empty line ends them and starts the content.
Status MultipartRanges::take_header_lines() {
  const std::string line = std::move(held_);
  held_.clear();
  const std::string_view text = trim_field(line);
  if (!text.empty()) {
    const auto colon = text.find(':');
    if (colon != std::string_view::npos &&
        equals_ignoring_case(trim_field(text.substr(0, colon)), "content-range")) {
      const std::string_view value = trim_field(text.substr(colon + 1));
      const auto range = parse_content_range(value);
      if (!range) return fail(fmt::format("a part has an unreadable Content-Range: {}", value));
      part_ = range;
    }
    return {};
  }
  if (!part_) return fail("a part has no Content-Range");
  // The caller's check speaks first: it may refuse the part for what it is.
  if (check_) {
    if (auto admitted = check_(*part_); !admitted) return admitted;
  }
  if (part_->total) {
    if (total_ && *total_ != *part_->total) return fail("the parts name different file lengths");
    total_ = part_->total;
  }
  offset_ = part_->first;
  remaining_ = part_->last - part_->first + 1;
  state_ = State::Content;
  section_ = 0;
  return {};
}

Status MultipartRanges::finish() const {
  if (state_ == State::Closed) return {};
  if (state_ == State::Content) return fail("the multipart body ended inside a part");
  return fail("the multipart body ended without its closing delimiter");
}

}  // namespace launcher::downloader
