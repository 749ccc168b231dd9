/*
 * Builds the front part of the signatures' trusted comments and reads the time that follows it.
 * Both prefixes end in "published:", so what remains of a matching comment is the bare time.
 */
#include "downloader/trust/publication_comment.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <charconv>
#include <ctime>

namespace launcher::downloader {

namespace {

// The field brings its own trailing space, so an empty channel leaves no double space in the
// prefix.
std::string channel_field(std::string_view channel) {
  return channel.empty() ? std::string() : fmt::format("channel:{} ", channel);
}

}  // namespace

std::string client_comment_prefix(std::uint32_t version, std::string_view channel) {
  return fmt::format("velmora-manifest {}version:{} published:", channel_field(channel), version);
}

std::string hdmap_comment_prefix(std::string_view rev, std::string_view channel) {
  return fmt::format("velmora-hdmap {}rev:{} published:", channel_field(channel), rev);
}

std::optional<std::int64_t> parse_published_time(std::string_view text) {
  // from_chars would accept a leading minus, so text with anything but digits is refused first.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits beyond 9223372036854775807 do not fit and give an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string published_text(std::int64_t published) {
  std::tm utc{};
  const auto seconds = static_cast<std::time_t>(published);
  if (gmtime_r(&seconds, &utc) == nullptr) return std::to_string(published);
  return fmt::format("{:%Y-%m-%d %H:%M:%S} UTC", utc);
}

}  // namespace launcher::downloader
