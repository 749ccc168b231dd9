#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace launcher::platform {

// The names of all running processes of the system, as the kernel reports them, in raw bytes.
// Processes that have exited and wait to be reaped are left out. Read fresh from /proc on
// every call; `proc` is where the process list is mounted.
std::vector<std::string> process_names(const std::filesystem::path& proc = "/proc");

}  // namespace launcher::platform
