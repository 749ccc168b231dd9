/*
 * Keeps the choice of a display backend apart from its effects. decide_display_backend works on
 * the arguments and the lookup it is given; configure_display_backend passes it those of the
 * process, prints the warning and sets the variable. Without an accepted request GDK_BACKEND stays
 * as it was.
 */
#include "platform/display_backend.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "base/text.hpp"

namespace launcher::platform {

DisplayBackendDecision decide_display_backend(std::span<const std::string> args,
                                              const EnvLookup& env) {
  std::string request;
  for (const auto& arg : args) {
    if (arg == "--x11" || arg == "--wayland") {
      // Drops the two dashes, so "--x11" becomes "x11". An argument found here also keeps the
      // environment variable from being read.
      request = arg.substr(2);
      break;
    }
  }
  if (request.empty()) {
    const auto value = env("VELM_GDK_BACKEND");
    // Invalid UTF-8 and blank text count as no request and cause no warning.
    if (!value || !is_valid_utf8(*value)) return {};
    request = utf8_to_lower(trim_whitespace(*value));
    if (request.empty()) return {};
  }

  std::string_view required;
  if (request == "x11") {
    required = "DISPLAY";
  } else if (request == "wayland") {
    required = "WAYLAND_DISPLAY";
  } else {
    return {std::nullopt, fmt::format("launcher: ignoring unknown display backend {} (expected "
                                      "wayland or x11)",
                                      quote_escaped(request))};
  }
  // Only presence counts: a variable set to empty text passes.
  if (!env(required)) {
    return {std::nullopt, fmt::format("launcher: ignoring {} backend request \u2014 {} is not set",
                                      request, required)};
  }
  return {request, std::nullopt};
}

void configure_display_backend() {
  const auto args = process_arguments();
  const auto decision = decide_display_backend(args, process_environment());
  if (decision.warning) {
    std::fprintf(stderr, "%s\n", decision.warning->c_str());
    std::fflush(stderr);
  }
  if (decision.gdk_backend) setenv("GDK_BACKEND", decision.gdk_backend->c_str(), 1);
}

}  // namespace launcher::platform
