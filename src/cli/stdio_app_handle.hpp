#pragma once

#include <functional>
#include <string>

#include "base/app_handle.hpp"
#include "cli/line_writer.hpp"

namespace launcher::cli {

// Prints every event as one line {"event":"<name>","payload":<payload>}, in emission order, and
// hands it to an optional observer (the friendly verbs draw their progress bar from it).
class StdioAppHandle final : public AppHandle {
 public:
  using Observer = std::function<void(std::string_view event, const std::string& payload)>;

  explicit StdioAppHandle(LineWriter* writer, Observer observer = {})
      : writer_(writer), observer_(std::move(observer)) {}

  void emit(std::string_view event, std::string payload) noexcept override;

 private:
  LineWriter* writer_;  // null: events are not printed
  Observer observer_;
};

// The event line of the terminal contract.
std::string event_line(std::string_view event, const std::string& payload);

}  // namespace launcher::cli
