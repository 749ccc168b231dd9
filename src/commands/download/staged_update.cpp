#include "commands/download/staged_update.hpp"

#include <fmt/format.h>

#include "base/events.hpp"
#include "commands/download/cdn_urls.hpp"
#include "commands/download/client_running.hpp"
#include "commands/download/http_client.hpp"
#include "commands/download/sync_lock.hpp"
#include "downloader/apply_staged_update.hpp"
#include "downloader/orphaned_files.hpp"
#include "platform/install_dirs.hpp"

namespace launcher::commands::download {

StagedUpdateSlot& staged_update_lock() {
  static StagedUpdateSlot slot;
  return slot;
}

void store_staged_update(AppHandle& app, downloader::StagedUpdate update) {
  auto& slot = staged_update_lock();
  const std::lock_guard lock(slot.lock);
  slot.update = std::move(update);
  emit_update_staged(app);
}

bool has_staged_update() {
  auto& slot = staged_update_lock();
  const std::lock_guard lock(slot.lock);
  return slot.update.has_value();
}

bool staged_update_waiting_now() {
  auto& slot = staged_update_lock();
  const std::unique_lock lock(slot.lock, std::try_to_lock);
  return lock.owns_lock() && slot.update.has_value();
}

void discard_staged_update() {
  auto& slot = staged_update_lock();
  const std::lock_guard lock(slot.lock);
  slot.update.reset();
}

Result<Json> apply_update(AppHandle& app) {
  std::optional<downloader::StagedUpdate> update;
  {
    auto& slot = staged_update_lock();
    const std::lock_guard lock(slot.lock);
    if (!slot.update) return fail("No staged update to apply");
    if (is_client_running()) {
      return fail("The game client is still running. Please close it to finish the update.");
    }
    update = std::move(slot.update);
    slot.update.reset();
  }

  const auto install_dir = platform::client_install_dir();
  if (!install_dir) return fail(install_dir.error());
  const SyncLock sync(*install_dir);
  downloader::clean_orphaned_files(*install_dir, update->manifest.files);
  const auto hdmap_address = get_hdmap_cdn_url();
  auto client = get_http_client();
  if (!client) return fail(client.error());

  const downloader::SyncContext context{app, std::move(*client), *install_dir, hdmap_address};
  const auto complete = downloader::apply_staged_update(context, std::move(*update));
  if (complete.success) return nullptr;
  return fail(fmt::format("{}", fmt::join(complete.errors, "; ")));
}

}  // namespace launcher::commands::download
