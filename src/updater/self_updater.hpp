#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "base/json.hpp"
#include "base/mutex.hpp"
#include "base/result.hpp"
#include "downloader/http/http_client.hpp"
#include "updater/check_update.hpp"
#include "updater/download_package.hpp"
#include "updater/installer.hpp"

namespace launcher::updater {

inline constexpr const char* PROGRESS_EVENT = "updater-progress";

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public key file
  Target target;
  std::string package_name;  // the Debian package a new version must be
  std::string dpkg_deb = "/usr/bin/dpkg-deb";
  std::uint64_t max_package_bytes = MAX_PACKAGE_BYTES;
};

// The launcher's own update: the check keeps the package it picked, and download_and_install
// fetches, verifies and installs that package. Both may be called from any thread.
class SelfUpdater {
 public:
  // The HTTP client is asked for at the first request, so building the updater costs nothing.
  using ClientSource = std::function<Result<downloader::HttpClient>()>;

  SelfUpdater(ClientSource client, UpdaterSettings settings, std::unique_ptr<Installer> installer);

  // The page's answer: null, or {"version", "notes", "pub_date"}.
  [[nodiscard]] Result<Json> check();

  // Emits PROGRESS_EVENT messages ("Started", "Progress", "Finished") tagged with `channel`,
  // then verifies and installs. One installation at a time; a second call waits.
  [[nodiscard]] Status download_and_install(AppHandle& app, const std::string& channel);

 private:
  ClientSource client_;
  UpdaterSettings settings_;
  std::unique_ptr<Installer> installer_;
  Mutex pending_mutex_;
  std::optional<Update> pending_ GUARDED_BY(pending_mutex_);  // from the latest successful check
  Mutex install_mutex_;                                       // one installation at a time
};

}  // namespace launcher::updater
