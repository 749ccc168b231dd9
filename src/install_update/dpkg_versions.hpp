#pragma once

#include <string>
#include <string_view>

#include "install_update/refusal.hpp"

namespace launcher::install_update {

// The version of `package` the package system has on disk, asked of `dpkg_query`. Refused when
// the package is not installed: the helper updates it, never installs it.
[[nodiscard]] Checked<std::string> installed_version(const std::string& dpkg_query,
                                                     const std::string& package);

// Whether `version` comes after `installed` in the package system's own order, asked of
// `dpkg`: what dpkg would take as a downgrade is refused before it is asked.
[[nodiscard]] Checked<bool> is_newer(const std::string& dpkg, const std::string& version,
                                     const std::string& installed);

}  // namespace launcher::install_update
