/*
 * Synchronises the installation with the content server's manifest. The settings are gathered
 * first, then the local files are scanned while the manifest is fetched, and the comparison of the
 * two decides on cleaning before run_download does the transfers. Its outcome becomes a null
 * answer, a stored update or an error text. Both entry points share this path and differ in who
 * holds the SyncLock, which must cover all of synchronise.
 */
#include "commands/download/start_download.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "commands/download/cdn_urls.hpp"
#include "commands/download/client_running.hpp"
#include "commands/download/http_client.hpp"
#include "commands/download/staged_update.hpp"
#include "commands/download/sync_lock.hpp"
#include "commands/download/transfer_control.hpp"
#include "commands/download/trusted_keys.hpp"
#include "downloader/client/fetch_manifest.hpp"
#include "downloader/client/run_download.hpp"
#include "downloader/client/verify_install.hpp"
#include "downloader/local/orphaned_files.hpp"
#include "downloader/local/scan.hpp"
#include "platform/install_dirs.hpp"

namespace launcher::commands::download {
namespace {

struct Inputs {
  std::string base;
  downloader::HttpClient client;
  std::filesystem::path install_dir;
  downloader::Trust trust;
};

// Stops at the first input that cannot be had, before the installation is scanned or changed.
[[nodiscard]] Result<Inputs> gather_inputs() {
  auto base = get_cdn_url();
  if (!base) return fail(base.error());
  auto client = get_http_client();
  if (!client) return fail(client.error());
  auto install_dir = platform::client_install_dir();
  if (!install_dir) return fail(install_dir.error());
  auto trust = get_trust();
  if (!trust) return fail(trust.error());
  return Inputs{std::move(*base), std::move(*client), std::move(*install_dir), std::move(*trust)};
}

[[nodiscard]] Result<Json> synchronise(AppHandle& app, const Inputs& in) {
  // The installation is digested while the manifest travels: the scan needs nothing from it, and
  // from a distant server the fetch's round trips take as long as the digests.
  downloader::BackgroundScan scan(in.install_dir);
  auto fetched = downloader::fetch_manifest(in.client, in.base, in.trust, in.install_dir);
  if (!fetched) return fail(fetched.error());
  const downloader::Manifest& manifest = fetched->manifest;
  auto local_files = scan.wait();
  // The first signed run trusts nothing it finds: every file is checked by SHA-256 and whatever
  // the manifest does not list goes, even when the installation looks current.
  if (fetched->first_signed) {
    local_files =
        downloader::confirmed_by_sha256(in.install_dir, manifest.files, std::move(local_files));
  }
  // Computed after the SHA-256 pass, so it judges the confirmed file list and not the plain scan.
  const bool current = downloader::is_current(manifest.files, local_files);
  // Sampled once and used for both the cleaning and run_download, so the two act on the same
  // answer even if the game opens or closes in between.
  const bool client_running = is_client_running();
  // A current installation is normally left as it is, but a first signed run cleans it too. While
  // the client runs nothing is cleaned in either case.
  if ((!current || fetched->first_signed) && !client_running) {
    downloader::clean_orphaned_files(in.install_dir, manifest.files);
  }

  const downloader::SyncContext context{app,
                                        in.client,
                                        in.install_dir,
                                        get_hdmap_cdn_url(),
                                        downloader::HDMAP_TRANSFERS,
                                        in.trust,
                                        &transfer_control()};
  auto outcome = downloader::run_download(context, in.base, manifest, local_files, client_running);
  // A signed manifest counts as accepted once the installation holds it, or its update waits.
  const auto& signed_as = fetched->signed_as;
  // An unsigned manifest has no signed_as and leaves no record. If recording fails, the call
  // returns before the visit below, so an update that was staged is not stored in the slot.
  if (signed_as && !std::holds_alternative<downloader::Failed>(outcome)) {
    if (auto remembered = downloader::remember_accepted(in.install_dir, *signed_as); !remembered) {
      return fail(remembered.error());
    }
  }
  return std::visit(
      [&app](auto& result) -> Result<Json> {
        using T = std::decay_t<decltype(result)>;
        // Staging also answers null, like a finished run; the event sent by store_staged_update is
        // what announces the waiting update.
        if constexpr (std::is_same_v<T, downloader::Staged>) {
          store_staged_update(app, std::move(result.update));
          return nullptr;
        } else if constexpr (std::is_same_v<T, downloader::Failed>) {
          // Joining an empty list would give an empty message, so a fixed text stands in.
          if (result.errors.empty()) return fail("Download failed");
          return fail(fmt::format("{}", fmt::join(result.errors, "; ")));
        } else {
          return nullptr;
        }
      },
      outcome);
}

}  // namespace

Result<Json> start_download(AppHandle& app) {
  auto inputs = gather_inputs();
  if (!inputs) return fail(inputs.error());
  // The lock file's path derives from the install directory, so the inputs have to come first. The
  // named object keeps the lock until synchronise has returned.
  const SyncLock sync(inputs->install_dir);
  return synchronise(app, *inputs);
}

Result<Json> start_download_locked(AppHandle& app) {
  auto inputs = gather_inputs();
  if (!inputs) return fail(inputs.error());
  return synchronise(app, *inputs);
}

}  // namespace launcher::commands::download
