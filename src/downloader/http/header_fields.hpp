#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "downloader/http/http_types.hpp"

namespace launcher::downloader {

// Readers of HTTP header values, shared by the response head and multipart part headers.

bool equals_ignoring_case(std::string_view a, std::string_view b);

// Without the spaces, tabs and line ends around it.
std::string_view trim_field(std::string_view text);

// A plain decimal number, nothing else.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// "bytes first-last/total" or "bytes first-last/*"; anything else is no range we can use.
std::optional<ContentRange> parse_content_range(std::string_view value);

}  // namespace launcher::downloader
