#pragma once

#include <string>
#include <string_view>

namespace launcher {

// Every byte but the unreserved characters of an address (letters, digits, "-._~") as "%XX", so
// that any text stands as one path segment or query value of a URL, a "/" or "?" included.
std::string percent_escaped(std::string_view text);

}  // namespace launcher
