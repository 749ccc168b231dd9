#pragma once

#include <cstdint>
#include <optional>

namespace launcher::downloader::zip {

// Host systems in the "version made by" field.
inline constexpr std::uint8_t MADE_BY_MS_DOS = 0;
inline constexpr std::uint8_t MADE_BY_UNIX = 3;

// MS-DOS attribute bit of a folder, in the low byte of the external attributes.
inline constexpr std::uint32_t MS_DOS_DIRECTORY = 0x10;

// The Unix mode (file type and permission bits) recorded for an entry: the upper half of the
// external attributes for Unix-made entries, a mode derived from the attribute bits for MS-DOS
// ones, none for other systems or when nothing was recorded.
std::optional<std::uint32_t> unix_mode(std::uint8_t made_by, std::uint32_t external_attributes);

bool is_symlink_mode(std::uint32_t mode);

}  // namespace launcher::downloader::zip
