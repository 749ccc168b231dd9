#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/app_handle.hpp"
#include "downloader/http/http_client.hpp"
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
};

// Whether a run synchronises the HD map; it is left alone while the game client runs.
enum class HdmapMode { Sync, Skip };

}  // namespace launcher::downloader
