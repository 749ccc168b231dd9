#pragma once

#include <span>
#include <string_view>

#include "base/result.hpp"
#include "shell/asset_table.hpp"
#include "shell/manifest.hpp"
#include "shell/permissions.hpp"

namespace launcher::shell {

// Everything the shell needs before it can open a window, all compiled into the program.
struct AppContext {
  AppManifest manifest;
  AssetTable assets;
  PermissionTable permissions;
};

// From the embedded manifest and page files.
[[nodiscard]] Result<AppContext> build_app_context();

// From the given ones. Fails when the manifest or its permission table is invalid, when there
// is no window, or when a window's page is missing from the page files.
[[nodiscard]] Result<AppContext> build_app_context(std::string_view manifest_document,
                                                   std::span<const EmbeddedAsset> assets);

}  // namespace launcher::shell
