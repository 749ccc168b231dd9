#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace launcher {

// The JSON library's message without the identifier it begins with
// ("[json.exception.parse_error.101] "), which means nothing to a reader of ours.
std::string json_error_text(const nlohmann::json::exception& error);

}  // namespace launcher
