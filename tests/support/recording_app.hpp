#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "base/json.hpp"

namespace launcher::testing {

struct RecordedEvent {
  std::string name;
  Json payload;
};

// An application handle that keeps every event it is given, in order.
class RecordingApp final : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload) noexcept override;

  std::vector<RecordedEvent> events() const;
  std::vector<Json> payloads(std::string_view event) const;
  void clear();
  // Waits until `count` events named `event` were emitted; false on `timeout`.
  bool wait_for(std::string_view event, std::size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable emitted_;
  std::vector<RecordedEvent> events_;
};

}  // namespace launcher::testing
