/*
 * Serves two commands on the installed files: one deletes what a manifest passed in by the caller
 * does not list, the other reports what is on disk.
 */
#include "commands/files/client_files.hpp"

#include "downloader/local/orphaned_files.hpp"
#include "downloader/local/scan.hpp"
#include "downloader/manifest/parse_manifest.hpp"
#include "platform/install_dirs.hpp"

namespace launcher::commands::files {

Result<Json> clean_client(const Json& manifest_json) {
  // Parsed before the directory is even looked up, so a malformed manifest ends in an error and no
  // file is deleted.
  auto manifest = downloader::manifest_from_json(manifest_json);
  if (!manifest) return fail("Invalid manifest: " + manifest.error());
  const auto install_dir = platform::client_install_dir();
  if (!install_dir) return fail(install_dir.error());
  return Json(downloader::clean_orphaned_files(*install_dir, manifest->files));
}

Result<Json> read_client_files() {
  const auto install_dir = platform::client_install_dir();
  if (!install_dir) return fail(install_dir.error());
  // FileMap is ordered by byte order of its keys; the JSON object keeps that order.
  return Json(downloader::read_local_files(*install_dir));
}

}  // namespace launcher::commands::files
