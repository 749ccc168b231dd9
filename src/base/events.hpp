#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.hpp"
#include "base/json.hpp"

namespace launcher {

inline constexpr std::string_view EVENT_DOWNLOAD_PROGRESS = "download-progress";
inline constexpr std::string_view EVENT_DOWNLOAD_COMPLETE = "download-complete";
inline constexpr std::string_view EVENT_UPDATE_STAGED = "update-staged";
// The transfers stopped for a pause, their bytes kept; payload {"phase": ...}.
inline constexpr std::string_view EVENT_DOWNLOAD_PAUSED = "download-paused";

inline constexpr std::string_view PHASE_CLIENT = "client";
inline constexpr std::string_view PHASE_HDMAP = "hdmap";

struct DownloadProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  double speed = 0.0;
  std::string phase;
  // Bytes of the file that earlier transfers left (a pause, a cut), which `received` and `total`
  // do not count; in the payload only when there are some.
  std::uint64_t kept = 0;
};

struct DownloadComplete {
  bool success = false;
  std::vector<std::string> errors;
  std::uint32_t files_downloaded = 0;
};

void to_json(Json& out, const DownloadProgress& progress);
void to_json(Json& out, const DownloadComplete& complete);

// Bytes per second averaged over `seconds`; 0 when no time has elapsed.
double average_speed(std::uint64_t bytes, double seconds);

void emit_update_staged(AppHandle& app) noexcept;

}  // namespace launcher
