/*
 * Keeps a downloaded update in a process-wide slot until it can be installed. A synchronisation
 * fills the slot, a launch peeks at it, and a repair empties it. Applying moves the update out
 * under the slot's lock, then does the file work under the installation's SyncLock instead.
 */
#include "commands/download/staged_update.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/events.hpp"
#include "commands/download/cdn_urls.hpp"
#include "commands/download/client_running.hpp"
#include "commands/download/http_client.hpp"
#include "commands/download/sync_lock.hpp"
#include "commands/download/transfer_control.hpp"
#include "commands/download/trusted_keys.hpp"
#include "downloader/client/apply_staged_update.hpp"
#include "downloader/local/orphaned_files.hpp"
#include "platform/install_dirs.hpp"

namespace launcher::commands::download {

StagedUpdateSlot& staged_update_lock() {
  static StagedUpdateSlot slot;
  return slot;
}

void store_staged_update(AppHandle& app, downloader::StagedUpdate update) {
  // The guard lives until the function returns, so the event goes out before another thread can
  // take the update.
  const auto slot = staged_update_lock().lock();
  *slot = std::move(update);
  emit_update_staged(app);
}

bool has_staged_update() { return staged_update_lock().lock()->has_value(); }

bool staged_update_waiting_now() {
  const auto slot = staged_update_lock().try_lock();
  // The handle is tested first, because a failed try_lock gives no slot to look into.
  return slot && (*slot)->has_value();
}

void discard_staged_update() { staged_update_lock().lock()->reset(); }

namespace {

// The staged update, taken from its slot; it stays there while the client still runs.
[[nodiscard]] Result<downloader::StagedUpdate> take_staged_update() {
  // The checks and the move share one lock, so two simultaneous calls cannot both get the update;
  // the later one finds the slot empty.
  const auto slot = staged_update_lock().lock();
  std::optional<downloader::StagedUpdate>& staged = *slot;
  if (!staged) return fail("No staged update to apply");
  if (is_client_running()) {
    return fail("The game client is still running. Please close it to finish the update.");
  }
  downloader::StagedUpdate update = std::move(*staged);
  // A moved-from optional still holds a value, so without this reset has_staged_update would go on
  // answering true.
  staged.reset();
  return update;
}

}  // namespace

Result<Json> apply_update(AppHandle& app) {
  // From here the update belongs to this call alone; an error further down does not put it back.
  auto update = take_staged_update();
  if (!update) return fail(std::move(update.error()));

  const auto install_dir = platform::client_install_dir();
  if (!install_dir) return fail(install_dir.error());
  // The slot is already unlocked here, so waiting for another synchronisation does not block the
  // other slot functions.
  const SyncLock sync(*install_dir);
  downloader::clean_orphaned_files(*install_dir, update->manifest.files);
  const auto hdmap_address = get_hdmap_cdn_url();
  auto client = get_http_client();
  if (!client) return fail(client.error());
  auto trust = get_trust();
  if (!trust) return fail(trust.error());

  const downloader::SyncContext context{app,
                                        std::move(*client),
                                        *install_dir,
                                        hdmap_address,
                                        downloader::HDMAP_TRANSFERS,
                                        std::move(*trust),
                                        &transfer_control()};
  const auto complete = downloader::apply_staged_update(context, std::move(*update));
  if (complete.success) return nullptr;
  return fail(fmt::format("{}", fmt::join(complete.errors, "; ")));
}

}  // namespace launcher::commands::download
