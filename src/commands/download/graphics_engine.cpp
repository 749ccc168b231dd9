/*
 * Finds one numeric setting in the game client's configuration text by scanning it line by line. A
 * file that cannot be opened or read, or that is not valid UTF-8, gives 0; only a failed directory
 * lookup reaches the caller as an error.
 */
#include "commands/download/graphics_engine.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "base/text.hpp"
#include "platform/install_dirs.hpp"

namespace launcher::commands::download {
namespace {

constexpr std::string_view KEY = "graphicsEngine:";

// A signed 32-bit decimal: an optional sign, one or more digits, nothing else.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  // from_chars takes a minus sign but no plus, so the plus is removed here. The second test keeps
  // "+-5" from being read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12px" fails because parsing stops before the end, and 2147483648 fails as out of range.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::int32_t parse_graphics_engine(std::string_view config_text) {
  std::size_t start = 0;
  while (start <= config_text.size()) {
    std::size_t end = config_text.find('\n', start);
    if (end == std::string_view::npos) end = config_text.size();
    std::string_view line = config_text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_whitespace(line);
    if (line.starts_with(KEY)) {
      // A key line whose value does not parse is passed over, and the search goes on below it.
      if (auto value = parse_i32(trim_whitespace(line.substr(KEY.size())))) return *value;
    }
    if (end == config_text.size()) break;
    start = end + 1;
  }
  return 0;
}

Result<std::int32_t> get_graphics_engine() {
  const auto dir = platform::otclient_config_dir();
  if (!dir) return fail(dir.error());
  std::ifstream in(*dir / "config.otml", std::ios::binary);
  if (!in) return 0;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(text)) return 0;
  return parse_graphics_engine(text);
}

}  // namespace launcher::commands::download
