#pragma once

#include <filesystem>

#include "base/result.hpp"
#include "platform/environment.hpp"

namespace launcher::platform {

// <local data directory>/Velmora/velm. The local data directory is XDG_DATA_HOME when it is an
// absolute path, else <home>/.local/share. Not created here.
[[nodiscard]] Result<std::filesystem::path> client_install_dir();
[[nodiscard]] Result<std::filesystem::path> client_install_dir(const EnvLookup& env);

// <home>/.otclient, the game client's own settings directory.
[[nodiscard]] Result<std::filesystem::path> otclient_config_dir();
[[nodiscard]] Result<std::filesystem::path> otclient_config_dir(const EnvLookup& env);

// The folder that holds the install directory, where the download's temporary folder, the
// synchronisation lock and the repair's HD map keep live ("/" for a root install directory).
inline std::filesystem::path install_parent_dir(const std::filesystem::path& install_dir) {
  return install_dir.has_relative_path() ? install_dir.parent_path() : install_dir;
}

// The user's local data directory: XDG_DATA_HOME when it is an absolute path, else
// <home>/.local/share. Also the parent of the launcher's own data folder (settings.json).
[[nodiscard]] Result<std::filesystem::path> data_local_dir(const EnvLookup& env);

// HOME when set and not empty, else the current user's entry in the user database.
[[nodiscard]] Result<std::filesystem::path> home_dir(const EnvLookup& env);

}  // namespace launcher::platform
