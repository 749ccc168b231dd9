/*
 * Turns the event records into JSON objects whose keys keep the order of assignment.
 */
#include "base/events.hpp"

namespace launcher {

void to_json(Json& out, const DownloadProgress& progress) {
  out = Json::object();
  out["received"] = progress.received;
  out["total"] = progress.total;
  out["speed"] = progress.speed;
  out["phase"] = progress.phase;
  if (progress.kept > 0) out["kept"] = progress.kept;
}

void to_json(Json& out, const DownloadComplete& complete) {
  out = Json::object();
  out["success"] = complete.success;
  out["errors"] = complete.errors;
  out["files_downloaded"] = complete.files_downloaded;
}

double average_speed(std::uint64_t bytes, double seconds) {
  // 3000 bytes in 2 seconds give 1500. The zero case avoids an infinity or NaN, which JSON cannot
  // represent.
  return seconds > 0.0 ? static_cast<double>(bytes) / seconds : 0.0;
}

// This event carries no data, so its payload is JSON null.
void emit_update_staged(AppHandle& app) noexcept { emit_event(app, EVENT_UPDATE_STAGED, nullptr); }

}  // namespace launcher
