#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/events.hpp"
#include "downloader/http/http_client.hpp"
#include "downloader/http/transfer_control.hpp"
#include "downloader/trust/signed_document.hpp"

namespace launcher::downloader {

// How many HD map files are downloaded at once by default: over a long round trip, one at a
// time leaves the link idle.
inline constexpr std::size_t HDMAP_TRANSFERS = 8;

// What a synchronisation of the installation works with, gathered once by the command that
// starts it and handed down whole.
struct SyncContext {
  AppHandle& app;  // receives "download-progress" and "download-complete"
  HttpClient client;
  std::filesystem::path install_dir;
  std::optional<std::string> hdmap_address;       // absent: the HD map is not synchronised
  std::size_t hdmap_transfers = HDMAP_TRANSFERS;  // HD map files downloaded at once
  Trust trust{};                                  // no keys: the HD map's documents are unsigned
  TransferControl* control = nullptr;             // the player's pause and speed limit, if any
};

// Runs `transfer` until it ends for another reason than a pause: after a pause it waits for the
// resume (announcing the pause once with "download-paused") and runs it again, which continues
// from the bytes kept.
template <class Transfer>
auto until_not_paused(const SyncContext& sync, std::string_view phase, Transfer transfer) {
  for (;;) {
    if (sync.control != nullptr) {
      sync.control->wait_while_paused([&] {
        emit_event(sync.app, EVENT_DOWNLOAD_PAUSED, Json{{"phase", std::string(phase)}});
      });
    }
    auto done = transfer();
    if (done || sync.control == nullptr || !is_pause(done.error())) return done;
  }
}

// Whether a run synchronises the HD map; it is left alone while the game client runs.
enum class HdmapMode { Sync, Skip };

}  // namespace launcher::downloader
