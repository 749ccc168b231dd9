/*
 * Reinstalls the client: it refuses while the game runs, drops any waiting update, deletes the
 * install directory and downloads it again under one lock. The HD map folder is moved beside the
 * installation first and moved back before the download, so its files can be reused.
 */
#include "commands/download/repair_client.hpp"

#include <optional>
#include <system_error>

#include "commands/download/client_running.hpp"
#include "commands/download/staged_update.hpp"
#include "commands/download/start_download.hpp"
#include "commands/download/sync_lock.hpp"
#include "downloader/hdmap/hdmap_sync.hpp"
#include "platform/install_dirs.hpp"

namespace launcher::commands::download {

namespace fs = std::filesystem;

Result<Json> repair_client(AppHandle& app) {
  if (is_client_running()) {
    return fail("The game client is currently running. Please close it before repairing.");
  }
  discard_staged_update();
  const auto install_dir = platform::client_install_dir();
  if (!install_dir) return fail(install_dir.error());
  // Held until the download returns. start_download would lock the same non-recursive mutex again
  // and never get past it, hence the call to start_download_locked below.
  const SyncLock sync(*install_dir);

  const fs::path hdmap = downloader::hdmap_folder(*install_dir);
  std::optional<fs::path> keep;
  std::error_code ec;
  if (install_dir->has_relative_path() && fs::exists(hdmap, ec)) {
    keep = platform::install_parent_dir(*install_dir) / "hdmap-keep";
    fs::remove_all(*keep, ec);  // left by an interrupted repair
    fs::rename(hdmap, *keep, ec);
  }

  if (fs::exists(*install_dir, ec)) {
    fs::remove_all(*install_dir, ec);
    if (ec) return fail("Failed to delete game files: " + ec.message());
  }

  if (keep && fs::exists(*keep, ec)) {
    // The wipe removed this parent too, and rename does not create missing directories.
    fs::create_directories(hdmap.parent_path(), ec);
    fs::rename(*keep, hdmap, ec);
    // Without the marker the next HD map run checks every kept file by digest.
    fs::remove(hdmap / downloader::HDMAP_MARKER, ec);
  }
  return start_download_locked(app);
}

}  // namespace launcher::commands::download
