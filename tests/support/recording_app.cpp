#include "support/recording_app.hpp"

namespace launcher::testing {

void RecordingApp::emit(std::string_view event, std::string payload) noexcept {
  const std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), Json::parse(payload)});
}

std::vector<RecordedEvent> RecordingApp::events() const {
  const std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Json> RecordingApp::payloads(std::string_view event) const {
  const std::lock_guard lock(mutex_);
  std::vector<Json> out;
  for (const auto& e : events_) {
    if (e.name == event) out.push_back(e.payload);
  }
  return out;
}

void RecordingApp::clear() {
  const std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace launcher::testing
