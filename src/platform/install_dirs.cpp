/*
 * Derives the folders of the launcher and the game client by joining paths, without looking at the
 * disk for them. data_local_dir falls back on home_dir, which falls back on the user database;
 * when both fail, data_local_dir answers with an error text of its own. The overloads without a
 * parameter use the process environment.
 */
#include "platform/install_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace launcher::platform {
namespace {

std::optional<std::filesystem::path> user_database_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1, and its size is only a first guess: ERANGE doubles the buffer, from
  // 16384 to 32768 and on.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  // pw_dir points into the local buffer, so the path must take its copy before the return.
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

Result<std::filesystem::path> data_local_dir(const EnvLookup& env) {
  if (auto xdg = env("XDG_DATA_HOME")) {
    std::filesystem::path path(*xdg);
    if (path.is_absolute()) return path;
  }
  auto home = home_dir(env);
  if (!home) return fail("Failed to resolve local data directory");
  return *home / ".local" / "share";
}

Result<std::filesystem::path> home_dir(const EnvLookup& env) {
  // Unlike XDG_DATA_HOME, HOME is taken even when it is a relative path.
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  if (auto home = user_database_home()) return *home;
  return fail("Failed to resolve home directory");
}

Result<std::filesystem::path> client_install_dir(const EnvLookup& env) {
  return data_local_dir(env).map(
      [](const std::filesystem::path& base) { return base / "Velmora" / "velm"; });
}

Result<std::filesystem::path> otclient_config_dir(const EnvLookup& env) {
  return home_dir(env).map([](const std::filesystem::path& home) { return home / ".otclient"; });
}

Result<std::filesystem::path> client_install_dir() {
  return client_install_dir(process_environment());
}

Result<std::filesystem::path> otclient_config_dir() {
  return otclient_config_dir(process_environment());
}

}  // namespace launcher::platform
