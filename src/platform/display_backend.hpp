#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/environment.hpp"

namespace launcher::platform {

// What the display-backend step decided: the GDK_BACKEND value to set, and the warning line
// (without its line feed) to write to standard error. Both may be absent.
struct DisplayBackendDecision {
  std::optional<std::string> gdk_backend;
  std::optional<std::string> warning;
};

// The rule: the first "--x11"/"--wayland" argument, else VELM_GDK_BACKEND (trimmed, lower
// case); the request is honoured only when its display variable is present.
DisplayBackendDecision decide_display_backend(std::span<const std::string> args,
                                              const EnvLookup& env);

// Applies the rule to this process: may set GDK_BACKEND and write one warning line. Must run
// before any other thread starts and before the window toolkit initialises.
void configure_display_backend();

}  // namespace launcher::platform
