/*
 * Answers a help request from the argument list alone, with one fixed text and no printing or exit
 * of its own.
 */
#include "app/usage.hpp"

#include <algorithm>

namespace launcher {

std::optional<std::string> usage_request(std::span<const std::string> args) {
  // Whole arguments are compared, at any position: "--x11 -h" asks for help, "--help=x" does not.
  // An empty list asks for nothing.
  const bool asked = std::any_of(args.begin(), args.end(),
                                 [](const auto& a) { return a == "-h" || a == "--help"; });
  if (!asked) return std::nullopt;
  return "Velmora Launcher: keeps the Velmora game client up to date and starts it\n"
         "Usage: velmora-launcher [OPTIONS]\n"
         "\n"
         "Options:\n"
         "  -h,--help                   Print this help message and exit\n"
         "  --x11                       Use the X11 display backend (needs DISPLAY)\n"
         "  --wayland                   Use the Wayland display backend (needs WAYLAND_DISPLAY)\n"
         "\n"
         "VELM_GDK_BACKEND=x11|wayland chooses the backend when neither flag is given.\n";
}

}  // namespace launcher
