#include "cli/stdio_app_handle.hpp"

#include "base/json.hpp"

namespace launcher::cli {

std::string event_line(std::string_view event, const std::string& payload) {
  // The payload is already JSON text; splice it in rather than parse it again.
  return R"({"event":)" + to_wire(Json(event)) + R"(,"payload":)" + payload + "}";
}

void StdioAppHandle::emit(std::string_view event, std::string payload) noexcept {
  try {
    if (writer_ != nullptr) writer_->write_line(event_line(event, payload));
    if (observer_) observer_(event, payload);
  } catch (...) {
  }
}

}  // namespace launcher::cli
