/*
 * Records events under one mutex, so that a test can read them while other threads emit. emit()
 * wakes wait_for() after each addition, and the readers return copies, which stay valid after
 * clear().
 */
#include "support/recording_app.hpp"

namespace launcher::testing {

void RecordingApp::emit(std::string_view event, std::string payload) noexcept {
  const std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), Json::parse(payload)});
  emitted_.notify_all();
}

bool RecordingApp::wait_for(std::string_view event, std::size_t count,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return emitted_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& e : events_) seen += e.name == event ? 1 : 0;
    // Events recorded before the call count too, so the wait can end at once; clear() starts the
    // count afresh.
    return seen >= count;
  });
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
