/*
 * Runs the launcher's own update in two steps that meet in pending_. check() stores the update it
 * found and returns a JSON summary; download_and_install() copies that update, downloads its
 * package while emitting progress events, and hands it to the installer once the signature and the
 * package identity pass. pending_mutex_ is held just long enough to store or copy the update,
 * while install_mutex_ is held for the whole installation.
 */
#include "updater/self_updater.hpp"

#include <utility>

#include "downloader/signature/minisign.hpp"
#include "updater/download_package.hpp"
#include "updater/installation_state.hpp"
#include "updater/package_identity.hpp"

namespace launcher::updater {
namespace {

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

void emit_progress(AppHandle& app, const std::string& channel, const char* event,
                   std::optional<Json> data = std::nullopt) {
  Json message = {{"channel", channel}, {"event", event}};
  if (data) message["data"] = std::move(*data);
  emit_event(app, PROGRESS_EVENT, message);
}

}  // namespace

SelfUpdater::SelfUpdater(ClientSource client, UpdaterSettings settings,
                         std::unique_ptr<Installer> installer)
    : client_(std::move(client)),
      settings_(std::move(settings)),
      installer_(std::move(installer)) {}

Result<Json> SelfUpdater::check() {
  const auto client = client_();
  if (!client) return fail(client.error());
  auto found = check_for_update(*client, settings_.endpoints, settings_.target);
  if (!found) return fail(found.error());
  Json answer = nullptr;
  // The answer is built before the move below, since `update` refers into `found`.
  if (const std::optional<Update>& offered = *found) {
    const Update& update = *offered;
    answer = Json{{"version", update.version},
                  {"notes", optional_text(update.notes)},
                  {"pub_date", optional_text(update.pub_date)}};
  }
  const MutexLock lock(pending_mutex_);
  // Reached only after a successful check: a failed one keeps the earlier update, while one that
  // finds nothing clears it.
  pending_ = std::move(*found);
  return answer;
}

Status SelfUpdater::download_and_install(AppHandle& app, const std::string& channel) {
  // Copied under the lock, so a check can run during a long download and cannot change what this
  // call installs, even while it waits for its turn.
  std::optional<Update> update;
  {
    const MutexLock lock(pending_mutex_);
    update = pending_;
  }
  if (!update) return fail("no update to install");
  const MutexLock installing(install_mutex_);
  // Taken after the lock, so a waiting call does not count as running. It is destroyed before the
  // lock is released, on each return path.
  const InstallationMark running;
  const auto client = client_();
  if (!client) return fail(client.error());

  DownloadProgress report;
  report.started = [&](std::optional<std::uint64_t> length) {
    Json data = Json::object();
    // The key is left out when the length is unknown, so listeners must not rely on it.
    if (length) data["contentLength"] = *length;
    emit_progress(app, channel, "Started", std::move(data));
  };
  report.progress = [&](std::uint64_t chunk) {
    emit_progress(app, channel, "Progress", Json{{"chunkLength", chunk}});
  };
  auto file = download_package(*client, update->package.url, report, settings_.max_package_bytes);
  if (!file) return fail(file.error());
  // Tells of the end of the download only; verification and installation can still fail after it.
  emit_progress(app, channel, "Finished");

  // The signature comes before the identity, so no package fields are read from a file that has
  // not been verified.
  if (auto verified =
          signature::verify_minisign(file->path(), update->package.signature, settings_.pubkey);
      !verified) {
    return verified;
  }
  // Signed by the operator, but perhaps for another offer: it must be what this one promised.
  const auto identity = read_package_identity(file->path(), settings_.dpkg_deb);
  if (!identity) return fail(identity.error());
  if (auto expected = check_package_identity(*identity, settings_.package_name, update->version,
                                             settings_.target.current_version);
      !expected) {
    return expected;
  }
  // The root helper checks all of it again on a copy of its own, with the key the package
  // installed: it takes nothing from us on trust.
  return installer_->install(file->path(), {update->package.signature, update->version});
}

}  // namespace launcher::updater
