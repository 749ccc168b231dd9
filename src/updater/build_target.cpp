/*
 * Fixes the system and processor names at compile time, from the compiler's predefined macros, and
 * joins them with the caller's version and package kind into a Target.
 */
#include "updater/build_target.hpp"

#include <utility>

namespace launcher::updater {

// The name becomes the first part of the platform keys, as in "linux-x86_64", so it must match
// what feeds use. An unlisted system stops the build.
std::string_view build_os() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
#error "no platform key for this operating system"
#endif
}

std::string_view build_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#else
#error "no platform key for this processor architecture"
#endif
}

Target this_build(std::string current_version, std::string bundle_type) {
  return Target{std::move(current_version), std::string(build_os()), std::string(build_arch()),
                std::move(bundle_type)};
}

}  // namespace launcher::updater
