#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace launcher::updater {

// What a Debian package says it is, from its own control data.
struct PackageIdentity {
  std::string package;
  std::string version;
};

// The "Package" and "Version" fields of the package file, read with dpkg-deb.
[[nodiscard]] Result<PackageIdentity> read_package_identity(
    const std::filesystem::path& file, const std::string& dpkg_deb = "/usr/bin/dpkg-deb");

// What must hold of a signed package before it is installed: the signature only proves that the
// operator signed these bytes once, not for which offer. The package must be `expected_package`
// at exactly `offered_version`, and newer than `running_version`.
[[nodiscard]] Status check_package_identity(const PackageIdentity& identity,
                                            std::string_view expected_package,
                                            std::string_view offered_version,
                                            std::string_view running_version);

}  // namespace launcher::updater
