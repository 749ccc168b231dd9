#pragma once

#include <string>
#include <string_view>

#include "updater/check_update.hpp"

namespace launcher::updater {

// The operating system and processor this program was compiled for, as platform keys name them.
std::string_view build_os();
std::string_view build_arch();

// This program as the update feed knows it: its version, the system and processor it was built
// for, and the package kind its manifest names.
Target this_build(std::string current_version, std::string bundle_type);

}  // namespace launcher::updater
