#pragma once

#include <string_view>

#include "base/result.hpp"
#include "updater/debian/package_fields.hpp"

namespace launcher::updater {

// What must hold of a signed package before the launcher hands it on: `expected_package` at
// exactly `offered_version` (check_offered_identity), and newer than `running_version` in
// semantic-version order, the order the feed's offers follow.
[[nodiscard]] Status check_package_identity(const PackageIdentity& identity,
                                            std::string_view expected_package,
                                            std::string_view offered_version,
                                            std::string_view running_version);

}  // namespace launcher::updater
