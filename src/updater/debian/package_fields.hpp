#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace launcher::updater {

// The largest package taken. The launcher's package is a few MiB (the web engine and the
// toolkit are dependencies, not part of it); this leaves room for growth and bounds the disk a
// feed, or a caller of the root helper, can make us fill.
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = std::uint64_t{256} << 20;

// What a Debian package says it is, from its own control data.
struct PackageIdentity {
  std::string package;
  std::string version;
};

// The "Package" and "Version" fields of the package file, read with dpkg-deb.
[[nodiscard]] Result<PackageIdentity> read_package_identity(
    const std::filesystem::path& file, const std::string& dpkg_deb = "/usr/bin/dpkg-deb");

// A signature proves only that the operator signed these bytes once, not for which offer: the
// package must be `expected_package` at exactly `offered_version`.
[[nodiscard]] Status check_offered_identity(const PackageIdentity& identity,
                                            std::string_view expected_package,
                                            std::string_view offered_version);

}  // namespace launcher::updater
