/*
 * Decides whether a package may replace the running launcher: it must first match the offer, and
 * then its own version must be strictly newer than the running one.
 */
#include "updater/package_identity.hpp"

#include <fmt/format.h>

#include "updater/semver.hpp"

namespace launcher::updater {

Status check_package_identity(const PackageIdentity& identity, std::string_view expected_package,
                              std::string_view offered_version, std::string_view running_version) {
  if (auto offered = check_offered_identity(identity, expected_package, offered_version);
      !offered) {
    return offered;
  }
  const auto version = parse_semver(identity.version);
  const auto running = parse_semver(running_version);
  if (!version) {
    return fail(
        fmt::format("the update package's version {} is not a semantic version", identity.version));
  }
  // An equal version is refused too, and build metadata does not count: 1.2.0+2 over 1.2.0+1
  // compares equal. A running version that does not parse also ends here.
  if (!running || compare(*version, *running) <= 0) {
    return fail(fmt::format("the update package's version {} is not newer than the running {}",
                            identity.version, running_version));
  }
  return {};
}

}  // namespace launcher::updater
