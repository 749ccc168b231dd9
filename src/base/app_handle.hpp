#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace launcher {

// The application handle that command bodies emit events through. The window delivers events
// to the page; the terminal front end prints them. Emitting never fails the caller.
class AppHandle {
 public:
  AppHandle() = default;
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;
  virtual ~AppHandle() = default;

  // `payload` is the serialised JSON of the event's payload record.
  virtual void emit(std::string_view event, std::string payload) noexcept = 0;
};

template <class Payload>
void emit_event(AppHandle& app, std::string_view event, const Payload& payload) noexcept {
  try {
    app.emit(event, to_wire(Json(payload)));
  } catch (...) {
    // An event that cannot be serialised is dropped; the run it reports on goes on.
  }
}

}  // namespace launcher
