/*
 * Detects an open game by comparing the configured client executables with the names of the
 * system's processes. The table's labels play no part; its string values are lower-cased once,
 * then each process name is checked against them.
 */
#include "commands/download/client_running.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "commands/config/config.hpp"
#include "platform/process_list.hpp"

namespace launcher::commands::download {

std::vector<std::string> watched_client_names(const std::optional<nlohmann::json>& clients) {
  std::vector<std::string> names;
  if (!clients || !clients->is_object()) return names;
  for (const auto& [label, executable] : clients->items()) {
    // A value that is not a string is skipped, and the remaining entries still count.
    if (executable.is_string()) names.push_back(utf8_to_lower(executable.get<std::string>()));
  }
  return names;
}

bool any_process_named(const std::vector<std::string>& watched,
                       const std::vector<std::string>& process_names) {
  return std::any_of(process_names.begin(), process_names.end(), [&](const std::string& name) {
    // A process called "Game" matches a watched "game", while "game-helper" does not.
    const std::string lowered = utf8_to_lower(utf8_lossy(name));
    return std::find(watched.begin(), watched.end(), lowered) != watched.end();
  });
}

bool is_client_running() {
  const auto watched = watched_client_names(config::get_platform_value("CLIENTS"));
  if (watched.empty()) return false;  // no need to look at the processes
  return any_process_named(watched, platform::process_names());
}

}  // namespace launcher::commands::download
