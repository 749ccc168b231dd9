#pragma once

#include <filesystem>

#include "base/result.hpp"
#include "downloader/manifest/manifest.hpp"

namespace launcher::downloader {

// Whether the disks have room for a client update, asked before any of its bytes are fetched
// and again before a failed attempt is repeated: the archive in the temporary folder (less what
// an earlier transfer left of it there, which a new one replaces or continues), and, when it is
// to be unpacked, the growth of the installed files. The archive stays until the unpacking is
// over, so where both folders share a file system the two add up.
[[nodiscard]] Status check_room_for_update(const std::filesystem::path& install_dir,
                                           const std::filesystem::path& temp_dir,
                                           const Manifest& manifest, bool unpack);

}  // namespace launcher::downloader
