#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace launcher::commands::download {

// True when a process of the system bears one of the client executable names of "CLIENTS"
// (compared in lower case, for equality). Never fails.
bool is_client_running();

// The lower-cased string values of a client table; nothing for anything but an object.
std::vector<std::string> watched_client_names(const std::optional<nlohmann::json>& clients);

// Whether any process name, decoded and lower-cased, equals a watched name.
bool any_process_named(const std::vector<std::string>& watched,
                       const std::vector<std::string>& process_names);

}  // namespace launcher::commands::download
