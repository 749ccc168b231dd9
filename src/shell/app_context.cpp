/*
 * Parses the manifest, derives the permission table from its sets and checks that each window's
 * page exists, stopping at the first failure. A returned context therefore has at least one
 * window.
 */
#include "shell/app_context.hpp"

#include <fmt/format.h>

namespace launcher::shell {

Result<AppContext> build_app_context() {
  return build_app_context(embedded_manifest_document(), embedded_assets());
}

Result<AppContext> build_app_context(std::string_view manifest_document,
                                     std::span<const EmbeddedAsset> assets) {
  auto manifest = parse_manifest(manifest_document);
  if (!manifest) return fail(manifest.error());
  if (manifest->windows.empty()) return fail("the application manifest lists no window");
  auto permissions =
      PermissionTable::from_manifest(manifest->permission_sets, manifest->permissions);
  if (!permissions) return fail(permissions.error());
  AssetTable table(assets);
  for (const auto& window : manifest->windows) {
    // Asset paths start with a slash, so a url of "index.html" is looked up as "/index.html". An
    // empty url becomes "/", which the table also treats as "/index.html".
    if (table.find("/" + window.url) == nullptr) {
      return fail(fmt::format("page '{}' of window '{}' is not among the page files", window.url,
                              window.label));
    }
  }
  return AppContext{std::move(*manifest), table, std::move(*permissions)};
}

}  // namespace launcher::shell
