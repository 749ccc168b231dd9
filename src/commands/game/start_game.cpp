#include "commands/game/start_game.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "base/relative_path.hpp"
#include "commands/config/config.hpp"
#include "commands/download/staged_update.hpp"
#include "platform/install_dirs.hpp"
#include "platform/spawn.hpp"

namespace launcher::commands::game {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms ANY_EXECUTE =
    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
constexpr fs::perms RWX_R_X_R_X = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;

// A client unpacked without execute permission is made runnable; one that has any execute bit
// was set up deliberately and is left alone.
void ensure_executable(const fs::path& executable, const fs::file_status& status) {
  if (status.type() != fs::file_type::regular) return;
  if ((status.permissions() & ANY_EXECUTE) != fs::perms::none) return;
  std::error_code ignored;
  fs::permissions(executable, RWX_R_X_R_X, fs::perm_options::add, ignored);
}

}  // namespace

Status start_game(const std::string& client_name) {
  if (download::staged_update_waiting_now()) {
    return fail(
        "PENDING_UPDATE:A new update has been downloaded. Please close any running game sessions "
        "to finish the update before playing.");
  }

  const auto clients = config::get_platform_value("CLIENTS");
  if (!clients) return fail("CLIENTS not configured for this platform");
  if (!clients->is_object()) return fail("CLIENTS config is not an object");
  const auto entry = clients->find(client_name);
  if (entry == clients->end() || !entry->is_string()) {
    return fail(fmt::format("Client '{}' not found in config", client_name));
  }

  const auto install_dir = platform::client_install_dir();
  if (!install_dir) return fail(install_dir.error());
  const fs::path relative = entry->get<std::string>();
  // The table names files inside the installation; a deployment entry that climbs out of it
  // (absolute, or with "..") would start a program the launcher did not install.
  if (!stays_inside(relative)) {
    return fail(
        fmt::format("Client executable path leaves the install directory: {}", relative.string()));
  }
  const fs::path executable = *install_dir / relative;

  std::error_code ec;
  const fs::file_status status = fs::status(executable, ec);
  if (ec || !fs::exists(status)) {
    return fail(fmt::format("Client executable not found: {}", executable.string()));
  }
  ensure_executable(executable, status);

  return platform::spawn_detached(executable, *install_dir)
      .or_else([](const std::string& error) -> Status {
        return fail(fmt::format("Failed to launch game: {}", error));
      });
}

}  // namespace launcher::commands::game
