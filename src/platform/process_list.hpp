#pragma once

#include <string>
#include <vector>

namespace launcher::platform {

// The names of all processes of the system, as the kernel reports them, in raw bytes. Read
// fresh from /proc on every call.
std::vector<std::string> process_names();

}  // namespace launcher::platform
