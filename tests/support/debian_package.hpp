#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace launcher::testing {

// A real Debian package built with dpkg-deb: control data naming `package` at `version`, and one
// uncompressed file of `payload_bytes` varied bytes, so its transfer comes in many pieces.
// Returns its bytes; the file is written to `path`.
std::string make_debian_package(const std::filesystem::path& path, const std::string& package,
                                const std::string& version, std::size_t payload_bytes = 300'000);

}  // namespace launcher::testing
