#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace launcher::commands::config {

// The platform this program was built for; per-platform entries resolve to this key only.
inline constexpr std::string_view PLATFORM_KEY = "linux";

// The launcher-config.json compiled into the program.
std::string_view embedded_config_document();

// Parses the compiled-in document into CONFIG. Ends the process with status 101 when it does
// not parse ("Invalid launcher-config.json…") or when CONFIG is already set.
void init_config();

// The same, for a document supplied at run time (the terminal front end's --config).
void init_config_from(std::string_view document);

// Resolves `key` in CONFIG under the per-platform rule; a copy, or none. Ends the process with
// status 101 when CONFIG has not been set.
std::optional<nlohmann::json> get_platform_value(std::string_view key);

// The resolution rule itself, over any document.
std::optional<nlohmann::json> resolve_platform_value(const nlohmann::json& document,
                                                     std::string_view key);

// Body of the "get_config" command.
[[nodiscard]] Result<Json> get_config(const std::string& key);

}  // namespace launcher::commands::config
