/*
 * Drops everything through the first "] ". A message without a leading "[" or without that mark is
 * returned whole.
 */
#include "base/json_error.hpp"

#include <string_view>

namespace launcher {

std::string json_error_text(const nlohmann::json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with('[')) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace launcher
